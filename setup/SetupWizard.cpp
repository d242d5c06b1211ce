/*
 * Drives the installer's frameless wizard window and its message boxes. TfmVela_Setup stacks four
 * pages and keeps the buttons in step with the current page and the FFinished flag. It hands the
 * work to TSetupEngine: Next goes from welcome to the confirmation page and then runs Install, or
 * runs Uninstall from the uninstall page. Once finished, Next closes the window and, when the
 * check box allows, starts the installed program; RunHidden does the same without user input.
 * Product names are substituted into all texts once, after the widgets exist.
 */
#include "setup/SetupWizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QVBoxLayout>

namespace vela::setup {
namespace {

// Fixed window size; the constructor and paintEvent lay everything out against it.
constexpr int kWidth = 790, kHeight = 515;

QString Heading(QWidget* page) {
    return page->property("heading").toString();
}

// Shows a modal box with the buttons in the given order, the first as default (so the list must
// not be empty), and returns the clicked button's index, or -1 when the box is closed without one.
int Box(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
        const std::vector<std::pair<QString, QMessageBox::ButtonRole>>& buttons) {
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    std::vector<QAbstractButton*> made;
    for (const auto& [label, role] : buttons)
        made.push_back(box.addButton(label, role));
    box.setDefaultButton(static_cast<QPushButton*>(made.front()));
    box.exec();
    for (size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return int(i);
    return -1;  // closed
}

}  // namespace

void ShowInformation(QWidget* parent, const QString& text) {
    Box(parent, QMessageBox::Information, QStringLiteral("Информация"), text,
        {{QStringLiteral("ОК"), QMessageBox::AcceptRole}});
}

void ShowError(QWidget* parent, const QString& text) {
    Box(parent, QMessageBox::Critical, QStringLiteral("Ошибка"), text,
        {{QStringLiteral("ОК"), QMessageBox::AcceptRole}});
}

bool AskYesNo(QWidget* parent, const QString& text) {
    // True only for the first button, "Да".
    return Box(parent, QMessageBox::Question, QStringLiteral("Подтверждение"), text,
               {{QStringLiteral("&Да"), QMessageBox::YesRole},
                {QStringLiteral("&Нет"), QMessageBox::NoRole}}) == 0;
}

bool AskRetryCancel(QWidget* parent, const QString& text) {
    // True only for the retry button.
    return Box(parent, QMessageBox::Information, QStringLiteral("Информация"), text,
               {{QStringLiteral("П&овторить"), QMessageBox::AcceptRole},
                {QStringLiteral("Отмена"), QMessageBox::RejectRole}}) == 0;
}

TfmVela_Setup::TfmVela_Setup(TSetupEngine& engine, TSetupOptions options, TOperVela operation,
                             QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Window),
      FEngine(engine),
      FOptions(std::move(options)),
      OperVela(operation) {
    setObjectName(QStringLiteral("fmVela_Setup"));
    setFixedSize(kWidth, kHeight);
    // The title holds the placeholder until SetProductName substitutes it.
    setWindowTitle(QStringLiteral("%product%"));

    lbHeading = new QLabel(this);
    lbHeading->setObjectName(QStringLiteral("lbHeading"));
    lbHeading->setGeometry(40, 24, 660, 48);
    QFont headingFont = lbHeading->font();
    headingFont.setPointSize(18);
    headingFont.setBold(true);
    lbHeading->setFont(headingFont);
    lbHeading->setStyleSheet(QStringLiteral("color: white;"));

    btClose = new QPushButton(QStringLiteral("×"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    // 742 px from the left, i.e. 48 px in from the right edge.
    btClose->setGeometry(kWidth - 48, 12, 32, 32);
    btClose->setFlat(true);
    btClose->setStyleSheet(QStringLiteral("color: white; font-size: 18px;"));
    btClose->setAutoDefault(false);
    connect(btClose, &QPushButton::clicked, this, &TfmVela_Setup::close);

    pcPages = new QStackedWidget(this);
    pcPages->setGeometry(40, 88, kWidth - 80, 340);
    // The last argument hands back the page's text label as lbWelcome.
    PageWelcom =
        AddPage(QStringLiteral("PageWelcom"), QStringLiteral("%product%"), FOptions.Page1Title, &lbWelcome);
    PageBeforeInstall = AddPage(QStringLiteral("PageBeforeInstall"), QStringLiteral("Установка"),
                                QStringLiteral("Нажмите «Установить», чтобы начать установку."));
    PageCompleted = AddPage(QStringLiteral("PageCompleted"), QStringLiteral("Установка завершена"),
                            QStringLiteral("Установка «%productR%» успешно завершена."));
    PageUnInstall = AddPage(
        QStringLiteral("PageUnInstall"), QStringLiteral("Удаление"),
        QStringLiteral("Мастер выполнит удаление  «%productR%». Нажмите «Удалить» для выполнения операции "
                       "или «Отмена» для завершения работы без удаления продукта."));
    // The check box and status label follow the page text; the stretch added after them keeps them
    // at the top, which is why AddPage gives this page none.
    cbRun = new QCheckBox(QStringLiteral("Запустить %productR%"), PageCompleted);
    cbRun->setObjectName(QStringLiteral("cbRun"));
    cbRun->setChecked(true);
    PageCompleted->layout()->addWidget(cbRun);
    lbStatus = new QLabel(PageCompleted);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    lbStatus->setWordWrap(true);
    lbStatus->setStyleSheet(QStringLiteral("color: #8b4513;"));  // brown
    PageCompleted->layout()->addWidget(lbStatus);
    static_cast<QVBoxLayout*>(PageCompleted->layout())->addStretch();

    btBack = new QPushButton(QStringLiteral("<  Назад"), this);
    btCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btNext = new QPushButton(QStringLiteral("Далее  >"), this);
    btBack->setObjectName(QStringLiteral("btBack"));
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btNext->setObjectName(QStringLiteral("btNext"));
    btBack->setGeometry(400, 455, 110, 34);
    btCancel->setGeometry(520, 455, 110, 34);
    btNext->setGeometry(640, 455, 110, 34);
    btNext->setDefault(true);
    btBack->setAutoDefault(false);
    btCancel->setAutoDefault(false);
    connect(btNext, &QPushButton::clicked, this, &TfmVela_Setup::Next);
    connect(btBack, &QPushButton::clicked, this, &TfmVela_Setup::Back);
    connect(btCancel, &QPushButton::clicked, this, &TfmVela_Setup::close);
    // Toggling switches the finished button's text between launching and closing.
    connect(cbRun, &QCheckBox::toggled, this, &TfmVela_Setup::UpdateButtons);

    // An uninstall starts on its own page; the status text is preset, so Failed also checks the
    // operation.
    if (OperVela == opUnInstall) {
        cbRun->hide();
        lbStatus->setText(QStringLiteral("Удаление успешно завершено."));
        ShowPage(PageUnInstall);
    } else {
        ShowPage(PageWelcom);
    }
    lbWelcome->setText(FOptions.Page1Title);
    // Must follow the creation of every label and button, as it rewrites only the texts present at
    // that moment.
    SetProductName(FOptions.ProdName, FOptions.ProdNameR);
    // Centres the window: the screen centre minus half the size, (395, 257).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

// Creates a page with a word-wrapped text label, keeps the heading in a dynamic property that
// ShowPage copies into lbHeading, and adds the page to the stack.
QWidget* TfmVela_Setup::AddPage(const QString& name, const QString& heading, const QString& text,
                                QLabel** textLabel) {
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setProperty("heading", heading);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    layout->addWidget(label);
    if (name != QLatin1String("PageCompleted")) layout->addStretch();
    pcPages->addWidget(page);
    if (textLabel) *textLabel = label;
    return page;
}

void TfmVela_Setup::SetProductName(const QString& name, const QString& nameR) {
    // The title uses CaptionText's order; every other control uses ControlText's.
    setWindowTitle(CaptionText(windowTitle(), name, nameR));
    QApplication::setApplicationDisplayName(QString());
    // The application name becomes the substituted title.
    QApplication::setApplicationName(windowTitle());
    // Headings live in properties rather than widgets, so they need their own pass.
    for (QWidget* page : {PageWelcom, PageBeforeInstall, PageCompleted, PageUnInstall})
        page->setProperty("heading", ControlText(Heading(page), name, nameR));
    // findChildren also reaches labels and buttons on hidden pages.
    for (QLabel* label : findChildren<QLabel*>())
        label->setText(ControlText(label->text(), name, nameR));
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->setText(ControlText(button->text(), name, nameR));
    // Refreshes the visible heading, which was set from the unsubstituted property.
    lbHeading->setText(Heading(pcPages->currentWidget()));
}

void TfmVela_Setup::ShowPage(QWidget* page) {
    pcPages->setCurrentWidget(page);
    lbHeading->setText(Heading(page));
    UpdateButtons();
}

void TfmVela_Setup::UpdateButtons() {
    QWidget* page = pcPages->currentWidget();
    // Once finished, only the Next button is active, and its text says what it will do: "Готово"
    // when nothing is to be started, otherwise launching or closing according to the check box.
    if (FFinished) {
        btCancel->setEnabled(false);
        btBack->setEnabled(false);
        btNext->setEnabled(true);
        if (ProgramToRun().isEmpty())
            btNext->setText(QStringLiteral("Готово"));
        else
            btNext->setText(cbRun->isChecked() ? QStringLiteral("Запустить") : QStringLiteral("Закрыть"));
        return;
    }
    btNext->setText(page == PageBeforeInstall ? QStringLiteral("Установка") : QStringLiteral("Далее  >"));
    btBack->setEnabled(page != PageWelcom);
    btNext->setEnabled(true);
    btCancel->setEnabled(true);
    // Reached before finishing, the completion page leaves every button off.
    if (page == PageCompleted) {
        btBack->setEnabled(false);
        btNext->setEnabled(false);
        btCancel->setEnabled(false);
    } else if (page == PageUnInstall) {
        btBack->setEnabled(false);
        btNext->setText(QStringLiteral("Удалить"));
    }
}

void TfmVela_Setup::Next() {
    if (FFinished) {
        Finish();
        return;
    }
    QWidget* page = pcPages->currentWidget();
    // The two-step mode jumps from welcome straight to the completed page without calling Install.
    if (FOptions.OnlyTwoStepsInstaller && page == PageWelcom) {
        FFinished = true;
        ShowPage(PageCompleted);
    } else if (page == PageUnInstall) {
        Uninstall();
    } else if (page == PageWelcom) {
        ShowPage(PageBeforeInstall);
    } else if (page == PageBeforeInstall) {
        Install();
    }
}

void TfmVela_Setup::Back() {
    // Only the confirmation page has a way back.
    if (pcPages->currentWidget() == PageBeforeInstall) ShowPage(PageWelcom);
}

void TfmVela_Setup::Install() {
    // Buttons are disabled and the wait cursor shown while the engine runs synchronously in this
    // thread.
    btNext->setEnabled(false);
    btBack->setEnabled(false);
    btCancel->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    // Both the engine's error and any other std::exception are caught, so the completed page is
    // always reached.
    try {
        FEngine.Setup();
    } catch (const ESetupError& e) {
        error = e.Text;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    QApplication::restoreOverrideCursor();
    if (!error.isEmpty()) {
        // A hidden run skips the box; the status label is set either way, and Failed reads it.
        if (isVisible()) ShowError(this, TSetupEngine::InstallErrorBoxText(error));
        lbStatus->setText(TSetupEngine::InstallErrorStatusText(error));
    }
    FFinished = true;
    ShowPage(PageCompleted);
}

void TfmVela_Setup::Uninstall() {
    try {
        FEngine.UnSetup();
    } catch (const ESetupError& e) {
        ShowError(this, e.Text);
    } catch (const std::exception& e) {
        ShowError(this, QString::fromLocal8Bit(e.what()));
    }
    // The notice and the self-removal follow even after an error box.
    ShowInformation(this, QStringLiteral("Удаление завершено."));
    FEngine.StartSelfRemoval();
    FFinished = true;
    accept();
}

QString TfmVela_Setup::ProgramToRun() const {
    // An option file's run name wins; in a hidden run it is used even when empty, so nothing
    // starts. Otherwise the program is offered only after an installation that left its file in
    // place.
    if (!FOptions.RunFileName.isEmpty() || FHidden) return FOptions.RunFileName;
    const bool installed = QFileInfo(FEngine.Paths().Program()).isFile();
    return OperVela == opInstall && installed ? QString::fromLatin1(kProgramFile) : QString();
}

bool TfmVela_Setup::StartProgram() {
    if (ProgramToRun().isEmpty() || !cbRun->isChecked()) return false;
    // The name is relative to the target folder, which is also the working folder.
    const QString file = FEngine.Paths().Target + ProgramToRun();
    if (!QFileInfo(file).isFile()) return false;
    return QProcess::startDetached(file, {}, FEngine.Paths().Target);
}

void TfmVela_Setup::Finish() {
    // Its result is ignored; the window closes whether or not anything started.
    StartProgram();
    accept();
}

// Installs without user input and finishes as if Next were pressed; cbRun is checked from the
// constructor, so the program starts whenever ProgramToRun names one.
void TfmVela_Setup::RunHidden() {
    FHidden = true;
    Install();
    Finish();
}

bool TfmVela_Setup::Failed() const {
    // Install writes the status only on an error; an uninstall's status is preset, hence the
    // operation check.
    return !lbStatus->text().isEmpty() && OperVela == opInstall;
}

void TfmVela_Setup::closeEvent(QCloseEvent* event) {
    // Until finished, closing asks for confirmation, and a "no" keeps the window open.
    if (FFinished || AskYesNo(this, QStringLiteral("Завершить программу установки?")))
        event->accept();
    else
        event->ignore();
}

void TfmVela_Setup::reject() {
    close();  // Escape asks like the close button
}

void TfmVela_Setup::mousePressEvent(QMouseEvent* event) {
    // Stores the press position relative to the window's top-left, so a drag keeps that offset on
    // a window without a title bar.
    if (event->button() == Qt::LeftButton)
        FDragStart = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TfmVela_Setup::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - FDragStart);
}

void TfmVela_Setup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Background first, then an 80 px header band behind lbHeading and btClose, then a 76 px
    // footer band from y 439 behind the buttons at y 455.
    painter.fillRect(rect(), QColor(0xf4, 0xf1, 0xea));
    painter.fillRect(QRect(0, 0, kWidth, 80), QColor(0x2e, 0x5c, 0x8a));
    painter.fillRect(QRect(0, kHeight - 76, kWidth, 76), QColor(0xe4, 0xdf, 0xd4));
}

}  // namespace vela::setup
