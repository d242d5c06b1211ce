// Looks: every look a window or the code gives a control has its rule in the style sheet, every
// picture exists, and every control can be named by assistive tools and reached by keyboard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSlider>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTimer>

#include "FakeClientPort.h"
#include "client/ui/AboutDialog.h"
#include "client/ui/Banner.h"
#include "client/ui/Looks.h"
#include "client/ui/MainWindow.h"
#include "client/ui/SettingsDialog.h"

namespace vela::ui {
namespace {

QString StyleSheet() {
    InitUiResources();
    QFile qss(QStringLiteral(":/vela/vela.qss"));
    EXPECT_TRUE(qss.open(QIODevice::ReadOnly));
    return QString::fromUtf8(qss.readAll());
}

// Looks given in the code rather than the forms (they switch with the state).
const char* const kStateLooks[] = {
    "vela_callstate_ok",        "vela_callstate_none",       "vela_chatstate_ok",
    "vela_chatstate_none",      "vela_Button_Call_blue",     "vela_Button_Call_red",
    "vela_Button_Registration", "vela_button_remotecontrol", "Vela_Hint_CalloutPanel",
    "vela_Button_OpenBanner",   "vela_Button_Close",         "vela_Label_Consultant_orange"};

struct Windows {
    Windows() {
        auto port = std::make_unique<test::FakeClientPort>();
        client = port.get();
        TWindowHooks hooks;
        hooks.TrayIcon = false;
        main = std::make_unique<TfmMainVela_Client>(std::move(port), std::move(hooks));
        main->StartTimer().stop();
        main->Form();  // its controls, which otherwise wait for the window's first show
        main->SetViewMode(vmBanner);
        banner = CurrentBanner();
        settings = std::make_unique<TfmSettings>(client, TAudioDeviceNames{{"A"}, {"B"}});
        about = std::make_unique<TfmAbout>();
    }
    ~Windows() {
        BannerHide();
        main.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::vector<QWidget*> All() const { return {main.get(), banner, settings.get(), about.get()}; }
    test::FakeClientPort* client;
    std::unique_ptr<TfmMainVela_Client> main;
    TfmBanner* banner;
    std::unique_ptr<TfmSettings> settings;
    std::unique_ptr<TfmAbout> about;
};

TEST(Looks, EveryLookHasAStyleSheetRule) {
    const QString qss = StyleSheet();
    Windows windows;
    QSet<QString> looks;
    for (const char* look : kStateLooks)
        looks.insert(QString::fromLatin1(look));
    for (QWidget* window : windows.All()) {
        ASSERT_NE(window, nullptr);
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!LookOf(w).isEmpty()) looks.insert(LookOf(w));
        }
    }
    EXPECT_GT(looks.size(), static_cast<qsizetype>(std::size(kStateLooks)));
    for (const QString& look : looks)
        EXPECT_TRUE(qss.contains(QStringLiteral("[look=\"%1\"]").arg(look))) << look.toStdString();
}

TEST(Looks, EveryPictureTheStyleSheetNamesIsValidArtwork) {
    const QString qss = StyleSheet();
    const QRegularExpression url(QStringLiteral("url\\((:/vela/[A-Za-z]+\\.svg)\\)"));
    int pictures = 0;
    for (auto it = url.globalMatch(qss); it.hasNext();) {
        const QString path = it.next().captured(1);
        EXPECT_TRUE(QSvgRenderer(path).isValid()) << path.toStdString();
        ++pictures;
    }
    EXPECT_GT(pictures, 0);
    for (const char* name : {"EmptyUser", "Logo", "LogoLarge", "CallLarge", "DropCallLarge", "Connecting",
                             "TrayIcon", "Event"}) {
        EXPECT_TRUE(QSvgRenderer(QStringLiteral(":/vela/%1.svg").arg(QLatin1String(name))).isValid()) << name;
    }
    EXPECT_TRUE(QSvgRenderer(QStringLiteral(":/vela/Connecting.svg")).animated());
}

// Every button, list and slider has a name for assistive tools and takes the keyboard focus.
TEST(Looks, EveryControlIsNamedAndReachableByKeyboard) {
    Windows windows;
    for (QWidget* window : windows.All()) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w) &&
                !qobject_cast<QSlider*>(w))
                continue;
            const auto* button = qobject_cast<QAbstractButton*>(w);
            const QString name =
                w->accessibleName().isEmpty() && button ? button->text() : w->accessibleName();
            EXPECT_FALSE(name.isEmpty())
                << window->objectName().toStdString() << "/" << w->objectName().toStdString();
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus)
                << window->objectName().toStdString() << "/" << w->objectName().toStdString();
        }
    }
}

// An animation runs only while it is on the screen: a hidden one would wake the idle program every
// frame. The banner and the main window idle with their "connecting" animations stopped.
// Whether the picture's frame timer runs (the renderer's own timer, what wakes the program).
bool Animating(QSvgWidget* svg) {
    for (const QTimer* timer : svg->renderer()->findChildren<QTimer*>())
        if (timer->isActive()) return true;
    return false;
}

TEST(Looks, AnimationsRunOnlyWhileShown) {
    Windows windows;
    std::vector<QSvgWidget*> animations;
    for (QWidget* window : windows.All())
        for (QSvgWidget* svg : window->findChildren<QSvgWidget*>())
            if (svg->renderer()->animated()) animations.push_back(svg);
    ASSERT_GE(animations.size(), 2u);
    for (QSvgWidget* svg : animations)
        EXPECT_FALSE(Animating(svg)) << svg->objectName().toStdString();

    QWidget page;
    auto* picture = new QSvgWidget(&page);
    LoadAnimation(picture, QStringLiteral("Connecting"));
    EXPECT_FALSE(Animating(picture));
    page.show();
    EXPECT_TRUE(Animating(picture));
    picture->hide();
    EXPECT_FALSE(Animating(picture));
    picture->show();
    EXPECT_TRUE(Animating(picture));
    page.hide();
    EXPECT_FALSE(Animating(picture)) << "hidden with its window";
}

}  // namespace
}  // namespace vela::ui
