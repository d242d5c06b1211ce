// The chat page: its two pages, the selection and quoting, sending a message.
#include "client/ui/ChatFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "client/ui/CalloutHint.h"
#include "client/ui/ChatShared.h"

namespace vela::ui {

using namespace chat;

namespace {

// A text kept untranslated in a table (marked there with QT_TRANSLATE_NOOP), translated when shown.
QString TrChat(const char* text) {
    // Translated each time it is shown, so the period captions follow the current language.
    return TChatTexts::tr(text);
}

struct Period {
    const char* text;
    int days;
};
// StyleLabels indexes this table by label position, so the order here must match FPeriodLabels.
// Each days value goes to ShowHistory and marks the current period.
constexpr Period kPeriods[] = {{QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Вчера"), 1},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Неделю назад"), 7},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Месяц назад"), 30},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "3 месяца назад"), 90},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Год назад"), 365}};

// The splitter cannot shrink the input pane below this, which keeps the memo and both button rows
// visible.
constexpr int kMinInputHeight = 57;

}  // namespace

// The notice, open, tick and clock hooks are members that can be replaced; these defaults use
// message boxes, desktop services and the wall clock.
TFrame_Jabber::TFrame_Jabber(core::TPagesPort* port, QWidget* parent) : QStackedWidget(parent), FPort(port) {
    setObjectName(QStringLiteral("Frame_Jabber1"));
    ShowNotice = [this](bool error, const QString& text) {
        if (error)
            QMessageBox::critical(this, windowTitle(), text);
        else
            QMessageBox::information(this, windowTitle(), text);
    };
    OpenPath = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    Tick = [] { return static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()); };
    Now = [] { return QDateTime::currentDateTime(); };
    // Only the page choice is recorded here; no widgets exist until EnsureBuilt.
    SetPage(JabberDenied);
    // Queued: the worker that just ended is joined before the next file starts on it.
    connect(this, &TFrame_Jabber::TransferFinished, this, &TFrame_Jabber::StartNextPendingLoad,
            Qt::QueuedConnection);
}

// Builds on the first show or on the first call that needs MemoSend. FBuilt is set before
// building, so a nested call returns at once.
void TFrame_Jabber::EnsureBuilt() {
    if (FBuilt) return;
    FBuilt = true;
    Page0_Denied = BuildDeniedPage();
    Page1_History = BuildHistoryPage();
    addWidget(Page0_Denied);
    addWidget(Page1_History);
    // Shows whichever page was asked for before the build.
    ShowPage(FPage == JabberHistory ? Page1_History : Page0_Denied);
    // Reapplies the period style recorded before the labels existed.
    StyleLabels(FPeriodDays, FAllPeriodLinks);
    TimerScrollEnd.setSingleShot(true);
    TimerScrollEnd.setInterval(50);
    // The single-shot 50 ms delay gathers the range changes from many added or refitted rows into
    // one scroll to the bottom.
    connect(&TimerScrollEnd, &QTimer::timeout, this, [this] { ListBox_History->scrollToBottom(); });
    connect(ListBox_History->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { TimerScrollEnd.start(); });
    ListBox_History->viewport()->installEventFilter(this);
    // Rows queued before the build are taken out and FRows is cleared first, so the queue is empty
    // once the replay is done.
    const std::vector<TChatRow> rows = std::move(FRows);
    FRows.clear();
    for (const TChatRow& row : rows)
        AddRowItem(row);
}

void TFrame_Jabber::showEvent(QShowEvent* event) {
    EnsureBuilt();
    QStackedWidget::showEvent(event);
}

TFrame_Jabber::~TFrame_Jabber() {
    // The stop flag is set before the join so that a running load can see it.
    FStopLoad = true;
    JoinWorker();
}

bool TFrame_Jabber::eventFilter(QObject* watched, QEvent* event) {
    // Item heights follow the width the text wraps at.
    if (ListBox_History != nullptr && watched == ListBox_History->viewport() &&
        event->type() == QEvent::Resize)
        RefitItems();
    return QStackedWidget::eventFilter(watched, event);
}

void TFrame_Jabber::JoinWorker() {
    if (FWorker.joinable()) FWorker.join();
}

QWidget* TFrame_Jabber::BuildDeniedPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page0_Denied"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* text =
        new QLabel(TChatTexts::tr("Чат доступен только для зарегистрированных пользователей."), page);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* line = new QHBoxLayout;
    line->addStretch();
    line->addWidget(new QLabel(TChatTexts::tr("Пожалуйста, "), page));
    // The lambda holds a pointer to the QPointer member, so an action bound later by BindActions
    // is used at click time, and a missing or deleted action makes the click do nothing.
    auto link = [page](const QString& caption, QPointer<QAction>* action) {
        auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(caption), page);
        label->setAccessibleName(caption);
        label->setFocusPolicy(Qt::StrongFocus);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        QObject::connect(label, &QLabel::linkActivated, label, [action](const QString&) {
            if (!action->isNull()) (*action)->trigger();
        });
        return label;
    };
    FLoginLink = link(TChatTexts::tr("авторизуйтесь"), &FLoginAction);
    FRegistrationLink = link(TChatTexts::tr("зарегистрируйтесь"), &FRegistrationAction);
    line->addWidget(FLoginLink);
    line->addWidget(new QLabel(TChatTexts::tr(" или "), page));
    line->addWidget(FRegistrationLink);
    line->addWidget(new QLabel(QStringLiteral("."), page));
    line->addStretch();
    layout->addLayout(line);
    layout->addStretch();
    return page;
}

QWidget* TFrame_Jabber::BuildHistoryPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page1_History"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 4, 8, 4);
    header->addWidget(new QLabel(TChatTexts::tr("Показать сообщения:"), page));
    for (size_t i = 0; i < std::size(kPeriods); ++i) {
        if (i > 0) header->addWidget(new QLabel(QStringLiteral(" ▪ "), page));
        auto* label = new QLabel(page);
        label->setProperty("days", kPeriods[i].days);
        label->setAccessibleName(TrChat(kPeriods[i].text));
        label->setFocusPolicy(Qt::StrongFocus);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        const int days = kPeriods[i].days;
        // Each label captures its own days value.
        connect(label, &QLabel::linkActivated, this, [this, days](const QString&) { ShowHistory(days); });
        FPeriodLabels << label;
        header->addWidget(label);
    }
    header->addStretch();
    layout->addLayout(header);

    auto* splitter = new QSplitter(Qt::Vertical, page);
    auto* list = new TDropList(splitter);
    list->OnFiles = [this](const QStringList& paths) {
        // Only the first of several dropped files is sent.
        if (!paths.isEmpty()) SendFileOnFtp(paths.first());
    };
    ListBox_History = list;
    ListBox_History->setObjectName(QStringLiteral("ListBox_History"));
    ListBox_History->setAccessibleName(TChatTexts::tr("Сообщения"));
    ListBox_History->setAcceptDrops(true);
    ListBox_History->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox_History->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListBox_History->setContextMenuPolicy(Qt::CustomContextMenu);
    FOwnMenu = new QMenu(this);
    FOwnMenu->addAction(TChatTexts::tr("Выделить все"), this, [this] {
        if (TListBoxItemCall* item = SelectedItem(); item && item->Memo()) item->Memo()->selectAll();
    });
    FOwnMenu->addAction(TChatTexts::tr("Копировать"), this, [this] {
        const QString text = GetSelectedText();
        if (!text.isEmpty()) QApplication::clipboard()->setText(text);
    });
    FOwnMenu->addAction(TChatTexts::tr("Цитировать"), this, [this] { AddQuote(GetSelectedText()); });
    // The own menu is used only if PrepareOperatorData has not already chosen one; its choice,
    // null included, stands.
    if (!FMenuChosen) FMenu = FOwnMenu;
    connect(ListBox_History, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (FMenu) FMenu->popup(ListBox_History->viewport()->mapToGlobal(at));
    });

    auto* input = new QWidget(splitter);
    input->setMinimumHeight(kMinInputHeight);
    auto* inputRow = new QHBoxLayout(input);
    inputRow->setContentsMargins(4, 4, 4, 4);
    MemoSend = new TMemoSend(input);
    MemoSend->setObjectName(QStringLiteral("MemoSend"));
    MemoSend->setAccessibleName(TChatTexts::tr("Текст сообщения"));
    MemoSend->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoSend->setAcceptDrops(true);
    MemoSend->setTabChangesFocus(true);
    connect(MemoSend, &TMemoSend::SendRequested, this, &TFrame_Jabber::SendMessage);
    connect(MemoSend, &TMemoSend::FilesDropped, this, [this](const QStringList& paths) {
        if (!paths.isEmpty()) SendFileOnFtp(paths.first());
    });
    inputRow->addWidget(MemoSend, 1);
    auto* buttons = new QGridLayout;
    FSendButton = SmallButton(TChatTexts::tr("Отправить"), "vela_button_send", input);
    FFileButton = SmallButton(TChatTexts::tr("Отправить файл"), "vela_button_sendfile", input);
    FShotButton = SmallButton(TChatTexts::tr("Снимок экрана"), "vela_button_screenshot", input);
    FShotButton->setAccessibleName(TChatTexts::tr("Сделать и отправить снимок экрана"));
    FRegionButton = SmallButton(TChatTexts::tr("Снимок области"), "vela_button_screenshot_region", input);
    FRegionButton->setAccessibleName(TChatTexts::tr("Выделить область экрана и отправить её снимок"));
    // The hint texts are attached to the buttons; each shows after the hint delay when the pointer
    // rests on its button.
    SetAHint(FSendButton, TChatTexts::tr("Отправить сообщение (Enter); Shift+Enter начинает новую строку"));
    // The hints say what the short captions leave out.
    SetAHint(FFileButton, TChatTexts::tr("Выбрать файл на компьютере и передать его консультанту"));
    SetAHint(FShotButton, TChatTexts::tr("Снять весь экран и отправить снимок консультанту"));
    SetAHint(FRegionButton, TChatTexts::tr("Выделить мышью часть экрана и отправить её снимок консультанту"));
    buttons->addWidget(FSendButton, 0, 0);
    buttons->addWidget(FFileButton, 0, 1);
    buttons->addWidget(FShotButton, 1, 0);
    buttons->addWidget(FRegionButton, 1, 1);
    buttons->setRowStretch(2, 1);
    inputRow->addLayout(buttons);
    connect(FSendButton, &QPushButton::clicked, this, &TFrame_Jabber::SendMessage);
    connect(FFileButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, TChatTexts::tr("Отправить файл"));
        if (!path.isEmpty()) SendFileOnFtp(path);
    });
    connect(FShotButton, &QPushButton::clicked, this, &TFrame_Jabber::MakeScreenShot);
    connect(FRegionButton, &QPushButton::clicked, this, &TFrame_Jabber::MakeRegionScreenShot);
    splitter->addWidget(ListBox_History);
    splitter->addWidget(input);
    splitter->setStretchFactor(0, 1);
    splitter->setSizes({400, 90});
    layout->addWidget(splitter, 1);
    // Tab moves from the memo through send, file, screenshot and region in that order.
    setTabOrder(MemoSend, FSendButton);
    setTabOrder(FSendButton, FFileButton);
    setTabOrder(FFileButton, FShotButton);
    setTabOrder(FShotButton, FRegionButton);
    return page;
}

void TFrame_Jabber::BindActions(QAction* login, QAction* registration) {
    // The first binding stays while its action is alive; later calls do not replace it.
    if (FLoginAction.isNull()) FLoginAction = login;
    if (FRegistrationAction.isNull()) FRegistrationAction = registration;
}

void TFrame_Jabber::ShowPage(QWidget* page) {
    // Pages switch at once: a fading page drawn through an opacity effect showed stale pictures of
    // the page shown before it on the X11 platform.
    setCurrentWidget(page);
}

void TFrame_Jabber::SetPage(TJabberPage page) {
    // Without a port, or when not signed in, only the denied page can be set; other requests are
    // ignored and FPage stays unchanged.
    if (FPort == nullptr || (!FPort->SignedIn() && page != JabberDenied)) return;
    if (page == FPage) return;
    FPage = page;
    // Before the build only FPage changes; EnsureBuilt shows it later.
    if (FBuilt) ShowPage(page == JabberDenied ? Page0_Denied : Page1_History);
}

void TFrame_Jabber::StyleLabels(int days, bool allLinks) {
    FPeriodDays = days;
    FAllPeriodLinks = allLinks;
    for (size_t i = 0; i < size_t(FPeriodLabels.size()); ++i) {
        QLabel* label = FPeriodLabels[qsizetype(i)];
        const QString text = TrChat(kPeriods[i].text);
        // Unless allLinks is set, the current period is gray plain text and the others are links.
        // Example: days 7 with allLinks false makes the second label plain and the other four
        // links.
        const bool plain = !allLinks && kPeriods[i].days == days;
        const QString look =
            plain ? QStringLiteral("vela_label_gray_small") : QStringLiteral("vela_label_blue_small");
        if (label->objectName() != look) {
            label->setObjectName(look);
            // Unpolish and polish make the name-based style sheet rule apply again after the
            // rename.
            label->style()->unpolish(label);  // the style sheet selects by this name
            label->style()->polish(label);
        }
        label->setText(plain ? text : QStringLiteral("<a href=\"#\">%1</a>").arg(text));
    }
}

TListBoxItemCall* TFrame_Jabber::SelectedItem() const {
    if (ListBox_History == nullptr) return nullptr;
    QListWidgetItem* item = ListBox_History->currentItem();
    // The row widget may not be a TListBoxItemCall, and then the result is null.
    return item ? qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(item)) : nullptr;
}

std::pair<QString, QString> TFrame_Jabber::SelectedMessageAuthor() const {
    const TListBoxItemCall* item = SelectedItem();
    if (item == nullptr) return {};
    return {item->AuthorID, item->UserJID};
}

QString TFrame_Jabber::GetSelectedText() const {
    TListBoxItemCall* item = SelectedItem();
    if (item == nullptr) return {};
    if (item->Memo())
        return item->Memo()->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n'));
    return item->TextLabel()->selectedText();
}

void TFrame_Jabber::AddQuote(const QString& text) {
    if (text.isEmpty()) return;
    EnsureBuilt();
    MemoSend->moveCursor(QTextCursor::End);
    // The quote is wrapped in double quotes and ends with a newline, and the cursor is left after
    // it so typing continues below.
    MemoSend->insertPlainText(QLatin1Char('"') + text + QStringLiteral("\"\n"));
    MemoSend->setFocus();
    MemoSend->moveCursor(QTextCursor::End);
}

void TFrame_Jabber::PrepareOperatorData(QMenu* operatorMenu) {
    // FMenu is reset first, so it stays null, and the list gets no context menu, unless the port
    // reports an operator and a menu is given. FMenuChosen keeps BuildHistoryPage from putting its
    // own menu in later.
    FMenu = nullptr;
    FMenuChosen = true;
    if (FPort->IsOperator() && operatorMenu != nullptr) FMenu = operatorMenu;
}

void TFrame_Jabber::SendMessage() {
    EnsureBuilt();
    // Text that is empty after trimming is not sent, but the input is still cleared.
    const QString text = MemoSend->toPlainText().trimmed();
    if (!text.isEmpty()) FPort->SendMessage(FPort->RemoteJid(), text);
    MemoSend->clear();
    MemoSend->setFocus();
}

void TFrame_Jabber::Notice(bool error, const QString& text) {
    // With an empty hook, notices are dropped without a message.
    if (ShowNotice) ShowNotice(error, text);
}

}  // namespace vela::ui
