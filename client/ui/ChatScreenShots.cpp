// Screenshots from the chat page: the whole screen or a dragged region, previewed, then sent.
#include "client/ui/ChatFrame.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

#include "client/ui/Banner.h"
#include "client/ui/ChatShared.h"
#include "common/LocalFolders.h"

namespace vela::ui {

using namespace chat;

namespace {

constexpr int kScreenSettleMs = 250;  // time a compositor takes to draw what a closed window covered

}  // namespace

QPixmap TFrame_Jabber::GrabScreen(QRect* screenGeometry) {
    // The picture shows what is under the program: its windows go away for the moment. Hiding the
    // main window brings up the banner, so the others are gathered once it has gone.
    QWidget* holder = window();
    const bool wasVisible = holder->isVisible();
    const QPointer<TfmBanner> bannerBefore = CurrentBanner();
    const bool bannerWasVisible = bannerBefore && bannerBefore->isVisible();
    if (wasVisible) holder->hide();
    QApplication::processEvents();
    const QPointer<TfmBanner> banner = CurrentBanner();
    QList<QPointer<QWidget>> others;  // shown again afterwards
    bool anyHidden = wasVisible;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == holder || !w->isVisible() || w->windowType() == Qt::Desktop) continue;
        // The tray icon's window lives in the panel, not over the screen; hidden and shown again it
        // comes back from the tray host 1 px wide, and the program could no longer be reached.
        if (w->inherits("QSystemTrayIconSys")) continue;
        w->hide();
        anyHidden = true;
        const Qt::WindowType type = w->windowType();
        if (w != banner.data() && type != Qt::ToolTip && type != Qt::Popup) others << w;
    }
    // A compositing desktop draws what lay under a window a moment after the window has gone.
    if (anyHidden) {
        QApplication::processEvents();
        QEventLoop settle;
        QTimer::singleShot(kScreenSettleMs, &settle, &QEventLoop::quit);
        settle.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QPixmap shot;
    QScreen* screen = holder->screen() ? holder->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        shot = GrabPixels ? GrabPixels(screen) : screen->grabWindow(0);
        if (screenGeometry) *screenGeometry = screen->geometry();
    }
    if (wasVisible) {
        holder->show();  // which takes the banner away again
    } else if (bannerWasVisible && banner) {
        banner->show();
    }
    for (const QPointer<QWidget>& w : others)
        if (w) w->show();
    return shot;
}

void TFrame_Jabber::OpenPreview(const QPixmap& shot) {
    auto* preview = new TfmScreenShot(shot, this);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    FPreview = preview;
    connect(preview, &QDialog::accepted, this, [this, shot] { SendScreenShot(shot); });
    preview->open();
}

void TFrame_Jabber::MakeScreenShot() {
    if (!FPreview.isNull() || !FPicker.isNull()) return;
    OpenPreview(GrabScreen(nullptr));
}

void TFrame_Jabber::MakeRegionScreenShot() {
    if (!FPreview.isNull() || !FPicker.isNull()) return;
    QRect geometry;
    const QPixmap shot = GrabScreen(&geometry);
    if (shot.isNull()) return;
    auto* picker = new TScreenRegionPicker(shot, geometry);
    FPicker = picker;
    connect(picker, &TScreenRegionPicker::RegionChosen, this, &TFrame_Jabber::OpenPreview);
    connect(this, &QObject::destroyed, picker, &QObject::deleteLater);
    picker->showFullScreen();
    picker->raise();
    picker->activateWindow();
    picker->setFocus();
}

void TFrame_Jabber::SendScreenShot(const QPixmap& shot) {
    const QString folder = QDir(FPort->FilesDir()).filePath(QStringLiteral("Temp"));
    MakePrivateFolder(folder);
    const QString path = QDir(folder).filePath(
        QStringLiteral("ScreenShot_%1.jpg").arg(Now().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"))));
    // What the screen showed is the customer's alone, whatever the umask.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !shot.save(&file, "JPG") ||
        !file.commit()) {
        Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + path);
        return;
    }
    SendFileOnFtp(path);
}

}  // namespace vela::ui
