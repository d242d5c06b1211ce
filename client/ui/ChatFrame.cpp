// The chat page.
#include "client/ui/ChatFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "client/core/ChatFileTransfer.h"
#include "client/store/orm_Exchange.h"
#include "client/ui/Banner.h"
#include "client/ui/CalloutHint.h"
#include "client/ui/ResponseRows.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"
#include "common/ThreadSignalStack.h"

namespace vela::ui {

namespace {

// The texts of this file, in one translation context.
struct TChatTexts {
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TFrame_Jabber)
};

// A text kept untranslated in a table (marked there with QT_TRANSLATE_NOOP), translated when shown.
QString Tr(const char* text) {
    return TChatTexts::tr(text);
}

struct Period {
    const char* text;
    int days;
};
constexpr Period kPeriods[] = {{QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Вчера"), 1},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Неделю назад"), 7},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Месяц назад"), 30},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "3 месяца назад"), 90},
                               {QT_TRANSLATE_NOOP("vela::ui::TFrame_Jabber", "Год назад"), 365}};

constexpr int kTransferHeight = 48;
// The name column: never narrower than this, never wider than this share of the list.
constexpr int kMinContactWidth = 110;
constexpr double kMaxContactShare = 0.3;
constexpr int kMinInputHeight = 57;
constexpr int kScreenSettleMs = 250;  // time a compositor takes to draw what a closed window covered

QPushButton* SmallButton(const QString& text, const char* style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(style));
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

// Rounds a size up to whole device pixels.
int DeviceCeil(double value, double scale) {
    return static_cast<int>(std::ceil(std::ceil(value * scale) / scale));
}

}  // namespace

TItemLook ItemLookOf(int msgType) {
    switch (msgType) {
        case hmtCall:
            return {"vela_item_history_busy", 19};
        case hmtRemote:
        case hmtServiceMsg:
            return {"vela_item_servicemessage", 19};
        case hmtFile:
            return {"vela_item_history_file", 22};
        case hmtConnectedMsg:
            return {"vela_item_operconnect", 19};
        default:
            return {"vela_item_history_memo", 22};
    }
}

// ---- items

TListBoxItemCall::TListBoxItemCall(int msgType, QWidget* parent) : QWidget(parent), MsgType(msgType) {
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);
    FTime = new QLabel(this);
    FTime->setObjectName(QStringLiteral("time"));
    FTime->setFixedWidth(96);
    FTime->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FContact = new QLabel(this);
    FContact->setObjectName(QStringLiteral("contact"));
    FContact->setFixedWidth(kMinContactWidth);
    FContact->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(FTime);
    row->addWidget(FContact);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(2);
    const TItemLook look = ItemLookOf(msgType);
    const bool memo = QLatin1String(look.Style) == QLatin1String("vela_item_history_memo");
    FTextLabel = new QLabel(this);
    FTextLabel->setObjectName(QStringLiteral("text"));
    FTextLabel->setWordWrap(true);
    FTextLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FTextLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    FTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (memo) {
        FMemo = new QTextEdit(this);
        FMemo->setObjectName(QStringLiteral("memo"));
        FMemo->setReadOnly(true);
        FMemo->setFrameShape(QFrame::NoFrame);
        FMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FMemo->setContextMenuPolicy(Qt::NoContextMenu);  // the list's menu is used instead
        FMemo->setAcceptDrops(false);
        FMemo->document()->setDocumentMargin(1);
        FTextLabel->hide();
        content->addWidget(FMemo);
    }
    FCode = new QLabel(this);
    FCode->setObjectName(QStringLiteral("code"));
    FCode->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FCode->hide();
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    line->addWidget(FCode);
    line->addWidget(FTextLabel, 1);
    content->addLayout(line);
    auto* transfer = new QHBoxLayout;
    FProgress = new QProgressBar(this);
    FProgress->setRange(0, 100);
    FProgress->setTextVisible(false);
    FProgress->setAccessibleName(TChatTexts::tr("Ход передачи"));
    FProgressLabel = new QLabel(this);
    FProgressLabel->setObjectName(QStringLiteral("progress"));
    FCancel = SmallButton(TChatTexts::tr("Отмена"), "vela_button_file_cancel", this);
    transfer->addWidget(FProgress, 1);
    transfer->addWidget(FProgressLabel);
    transfer->addWidget(FCancel);
    content->addLayout(transfer);
    row->addLayout(content, 1);
    FFileButton = SmallButton(TChatTexts::tr("Получить"), "vela_button_file_Load", this);
    FFolderButton = SmallButton(TChatTexts::tr("Папка"), "vela_button_file_folder", this);
    FFolderButton->setAccessibleName(TChatTexts::tr("Открыть папку файлов"));
    FFileButton->setFixedWidth(96);
    FFolderButton->setFixedWidth(64);
    row->addWidget(FFileButton, 0, Qt::AlignTop);
    row->addWidget(FFolderButton, 0, Qt::AlignTop);
    for (QWidget* w :
         std::initializer_list<QWidget*>{FProgress, FProgressLabel, FCancel, FFileButton, FFolderButton})
        w->hide();
    connect(FFileButton, &QPushButton::clicked, this, [this] { emit FileClicked(this); });
    connect(FFolderButton, &QPushButton::clicked, this, [this] { emit FolderClicked(this); });
    connect(FCancel, &QPushButton::clicked, this, [this] { emit CancelClicked(this); });
    SetStyle(look.Style, look.Height);
}

void TListBoxItemCall::SetStyle(const char* look, int height) {
    setObjectName(QLatin1String(look));
    FPresetHeight = height;
    setMinimumHeight(height);
    style()->unpolish(this);
    this->style()->polish(this);
}

void TListBoxItemCall::SetText(const QString& text) {
    if (FMemo) FMemo->setPlainText(text);
    FFullText = text;
    FElideFileName = false;
    FTextLabel->setText(text);
    FTextLabel->setToolTip(QString());
    setAccessibleName(text);
}

void TListBoxItemCall::SetCode(const QString& code) {
    setProperty("text_operD", code);
    FCode->setText(code);
    FCode->setVisible(!code.isEmpty());
    setAccessibleName(code.isEmpty() ? FFullText : code + QLatin1Char(' ') + FFullText);
}

QString TListBoxItemCall::Text() const {
    return FMemo ? FMemo->toPlainText() : FFullText;
}

void TListBoxItemCall::ElideFileName() {
    if (!FElideFileName) return;
    const int room = FTextLabel->width();
    const QString shown =
        room > 20 ? FTextLabel->fontMetrics().elidedText(FFullText, Qt::ElideMiddle, room) : FFullText;
    FTextLabel->setText(shown);
    FTextLabel->setToolTip(shown == FFullText ? QString() : FFullText);
}

void TListBoxItemCall::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The label has its new width once the layout has run.
    if (FElideFileName)
        QMetaObject::invokeMethod(this, &TListBoxItemCall::ElideFileName, Qt::QueuedConnection);
}

void TListBoxItemCall::SetTime(const QString& time) {
    FTime->setText(time);
}

void TListBoxItemCall::SetContact(const QString& name, bool incoming) {
    FContactName = name;
    ElideContact();
    FContact->setStyleSheet(incoming ? QStringLiteral("color: #FB9127;") : QStringLiteral("color: #A6A6A6;"));
}

void TListBoxItemCall::SetContactWidth(int width) {
    if (FContact->width() == width && FContact->minimumWidth() == width) return;
    FContact->setFixedWidth(width);
    ElideContact();
}

int TListBoxItemCall::ContactTextWidth() const {
    FContact->ensurePolished();
    return FContact->fontMetrics().horizontalAdvance(FContactName) + 2 * FContact->margin() + 2;
}

void TListBoxItemCall::ElideContact() {
    FContact->ensurePolished();
    const int room = FContact->minimumWidth() - 2 * FContact->margin();
    const QString shown = FContact->fontMetrics().elidedText(FContactName, Qt::ElideRight, room);
    FContact->setText(shown);
    FContact->setToolTip(shown == FContactName ? QString() : FContactName);
    FContact->setAccessibleName(FContactName);
}

void TListBoxItemCall::SetFileName(const QString& name, const QString& filesDir) {
    FFileName = name;
    FFilesDir = filesDir;
    const QString local = vela::core::DownloadTarget(filesDir, name);
    const bool present = !local.isEmpty() && QFileInfo::exists(local);
    FFileButton->setText(present ? TChatTexts::tr("Открыть") : TChatTexts::tr("Получить"));
    FFileButton->setObjectName(present ? QStringLiteral("vela_Button_File_Open")
                                       : QStringLiteral("vela_button_file_Load"));
    FFileButton->setAccessibleName(FFileButton->text() + QLatin1Char(' ') + name);
    FFileButton->style()->unpolish(FFileButton);
    FFileButton->style()->polish(FFileButton);
    FFileButton->setVisible(true);
    FFolderButton->setVisible(present);
    if (!FProgress->isVisibleTo(this) && FFullText == name) {
        FElideFileName = true;
        ElideFileName();
    }
}

void TListBoxItemCall::ShowTransfer(const QString& caption) {
    SetStyle("vela_item_history_file_send", kTransferHeight);
    SetText(caption);
    FFileButton->hide();
    FFolderButton->hide();
    FProgress->setValue(0);
    FProgressLabel->setText(QStringLiteral("0%"));
    for (QWidget* w : std::initializer_list<QWidget*>{FProgress, FProgressLabel, FCancel})
        w->show();
}

void TListBoxItemCall::SetProgress(qint64 done, qint64 total) {
    const int percent = total > 0 ? static_cast<int>(std::lround(double(done) * 100.0 / double(total))) : 0;
    FProgress->setValue(percent);
    FProgressLabel->setText(QString::number(percent) + QLatin1Char('%'));
}

void TListBoxItemCall::EndTransfer(const QString& filesDir) {
    SetStyle("vela_item_history_file", 22);
    for (QWidget* w : std::initializer_list<QWidget*>{FProgress, FProgressLabel, FCancel})
        w->hide();
    SetText(FFileName);
    SetFileName(FFileName, filesDir);
}

int TListBoxItemCall::FittedHeight(int width) const {
    const double scale = devicePixelRatioF();
    const QString text = Text().isEmpty() ? QStringLiteral("P|y") : Text();
    const int textWidth =
        std::max(40, width - 96 - FContact->minimumWidth() - 30 - (FFileButton->isVisibleTo(this) ? 172 : 0));
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, text);
    int height = DeviceCeil(bounds.height(), scale) + DeviceCeil(8, scale);
    if (FProgress->isVisible()) height += FProgress->sizeHint().height();
    return std::max(height, FPresetHeight);
}

// ---- input

void TMemoSend::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();  // the message goes when the key is released
        return;
    }
    if (enter) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemoSend::keyReleaseEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !event->isAutoRepeat() && !(event->modifiers() & Qt::ShiftModifier)) {
        emit SendRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyReleaseEvent(event);
}

void TMemoSend::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void TMemoSend::dropEvent(QDropEvent* event) {
    if (event->mimeData()->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        event->acceptProposedAction();
        emit FilesDropped(paths);
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

// A list that hands dropped files to the frame.
class TDropList : public QListWidget {
public:
    std::function<void(const QStringList&)> OnFiles;
    using QListWidget::QListWidget;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        event->acceptProposedAction();
        if (OnFiles) OnFiles(paths);
    }
};

// ---- screenshot preview

TfmScreenShot::TfmScreenShot(const QPixmap& shot, QWidget* parent) : QDialog(parent), FShot(shot) {
    setObjectName(QStringLiteral("TfmScreenShot"));
    setWindowTitle(TChatTexts::tr("Предварительный просмотр снимка экрана"));
    setAccessibleName(windowTitle());
    resize(790, 640);
    auto* layout = new QVBoxLayout(this);
    FScroll = new QScrollArea(this);
    FImage = new QLabel(FScroll);
    FImage->setAlignment(Qt::AlignCenter);
    FImage->setPixmap(shot);
    FImage->setCursor(Qt::OpenHandCursor);
    FImage->installEventFilter(this);
    FScroll->installEventFilter(this);
    FScroll->viewport()->installEventFilter(this);  // also told when the frame's width changes
    FScroll->setWidget(FImage);
    FScroll->setAlignment(Qt::AlignCenter);  // a small region sits in the middle, not in a corner
    FScroll->setAccessibleName(TChatTexts::tr("Снимок экрана"));
    layout->addWidget(FScroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    FSend = new QPushButton(TChatTexts::tr("Отправить"), this);
    FSend->setAccessibleName(FSend->text());
    FSend->setDefault(true);
    auto* cancel = new QPushButton(TChatTexts::tr("Отмена"), this);
    cancel->setAccessibleName(cancel->text());
    buttons->addWidget(FSend);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(FSend, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmScreenShot::FitImage() {
    // The room without the scroll bars: a fitted picture needs none.
    QSize room = FScroll->viewport()->size();
    if (FScroll->verticalScrollBar()->isVisible()) room.rwidth() += FScroll->verticalScrollBar()->width();
    if (FScroll->horizontalScrollBar()->isVisible())
        room.rheight() += FScroll->horizontalScrollBar()->height();
    if (FShot.isNull() || room.isEmpty()) return;
    const QSize shown = FShot.size().boundedTo(FShot.size().scaled(room, Qt::KeepAspectRatio));
    if (FImage->pixmap().size() == shown) return;
    FImage->setPixmap(
        shown == FShot.size() ? FShot : FShot.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    FImage->resize(shown);
}

bool TfmScreenShot::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == FScroll || watched == FScroll->viewport()) && event->type() == QEvent::Resize) FitImage();
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QDialog::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                FDragging = true;
                FDragStart = mouse->globalPosition().toPoint();
            }
            break;
        case QEvent::MouseMove:
            if (FDragging) {
                const QPoint delta = mouse->globalPosition().toPoint() - FDragStart;
                FDragStart = mouse->globalPosition().toPoint();
                FScroll->horizontalScrollBar()->setValue(FScroll->horizontalScrollBar()->value() - delta.x());
                FScroll->verticalScrollBar()->setValue(FScroll->verticalScrollBar()->value() - delta.y());
            }
            break;
        case QEvent::MouseButtonRelease:
            FDragging = false;
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- frame

TFrame_Jabber::TFrame_Jabber(TPagesPort* port, QWidget* parent) : QStackedWidget(parent), FPort(port) {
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
    Page0_Denied = BuildDeniedPage();
    Page1_History = BuildHistoryPage();
    addWidget(Page0_Denied);
    addWidget(Page1_History);
    TimerScrollEnd.setSingleShot(true);
    TimerScrollEnd.setInterval(50);
    connect(&TimerScrollEnd, &QTimer::timeout, this, [this] { ListBox_History->scrollToBottom(); });
    connect(ListBox_History->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { TimerScrollEnd.start(); });
    ListBox_History->viewport()->installEventFilter(this);
    SetPage(JabberDenied);
}

TFrame_Jabber::~TFrame_Jabber() {
    FStopLoad = true;
    JoinWorker();
}

bool TFrame_Jabber::eventFilter(QObject* watched, QEvent* event) {
    // Item heights follow the width the text wraps at.
    if (watched == ListBox_History->viewport() && event->type() == QEvent::Resize) RefitItems();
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
        label->setAccessibleName(Tr(kPeriods[i].text));
        label->setFocusPolicy(Qt::StrongFocus);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        const int days = kPeriods[i].days;
        connect(label, &QLabel::linkActivated, this, [this, days](const QString&) { ShowHistory(days); });
        FPeriodLabels << label;
        header->addWidget(label);
    }
    header->addStretch();
    layout->addLayout(header);
    StyleLabels(nullptr, true);

    auto* splitter = new QSplitter(Qt::Vertical, page);
    auto* list = new TDropList(splitter);
    list->OnFiles = [this](const QStringList& paths) {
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
    FMenu = FOwnMenu;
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
    setTabOrder(MemoSend, FSendButton);
    setTabOrder(FSendButton, FFileButton);
    setTabOrder(FFileButton, FShotButton);
    setTabOrder(FShotButton, FRegionButton);
    return page;
}

void TFrame_Jabber::BindActions(QAction* login, QAction* registration) {
    if (FLoginAction.isNull()) FLoginAction = login;
    if (FRegistrationAction.isNull()) FRegistrationAction = registration;
}

void TFrame_Jabber::ShowPage(QWidget* page) {
    // Pages switch at once: a fading page drawn through an opacity effect showed stale pictures of
    // the page shown before it on the X11 platform.
    setCurrentWidget(page);
}

void TFrame_Jabber::SetPage(TJabberPage page) {
    if (FPort == nullptr || (!FPort->SignedIn() && page != JabberDenied)) return;
    if (page == FPage) return;
    FPage = page;
    ShowPage(page == JabberDenied ? Page0_Denied : Page1_History);
}

void TFrame_Jabber::StyleLabels(QLabel* current, bool allLinks) {
    for (size_t i = 0; i < size_t(FPeriodLabels.size()); ++i) {
        QLabel* label = FPeriodLabels[qsizetype(i)];
        const QString text = Tr(kPeriods[i].text);
        const bool plain = !allLinks && label == current;
        const QString look =
            plain ? QStringLiteral("vela_label_gray_small") : QStringLiteral("vela_label_blue_small");
        if (label->objectName() != look) {
            label->setObjectName(look);
            label->style()->unpolish(label);  // the style sheet selects by this name
            label->style()->polish(label);
        }
        label->setText(plain ? text : QStringLiteral("<a href=\"#\">%1</a>").arg(text));
    }
}

QList<TListBoxItemCall*> TFrame_Jabber::Items() const {
    QList<TListBoxItemCall*> items;
    for (int i = 0; i < ListBox_History->count(); ++i)
        if (auto* w = qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(ListBox_History->item(i))))
            items << w;
    return items;
}

TListBoxItemCall* TFrame_Jabber::SelectedItem() const {
    QListWidgetItem* item = ListBox_History->currentItem();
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
    MemoSend->moveCursor(QTextCursor::End);
    MemoSend->insertPlainText(QLatin1Char('"') + text + QStringLiteral("\"\n"));
    MemoSend->setFocus();
    MemoSend->moveCursor(QTextCursor::End);
}

void TFrame_Jabber::FitContactColumn() {
    const int cap = std::max(kMinContactWidth, int(ListBox_History->viewport()->width() * kMaxContactShare));
    int wanted = kMinContactWidth;
    const QList<TListBoxItemCall*> items = Items();
    for (TListBoxItemCall* item : items)
        wanted = std::max(wanted, item->ContactTextWidth());
    wanted = std::min(wanted, cap);
    if (wanted == FContactWidth) return;
    FContactWidth = wanted;
    for (TListBoxItemCall* item : items)
        item->SetContactWidth(wanted);
}

void TFrame_Jabber::AddItem(TListBoxItemCall* item) {
    auto* row = new QListWidgetItem(ListBox_History);
    ListBox_History->setItemWidget(row, item);
    if (FContactWidth > 0) item->SetContactWidth(FContactWidth);
    const int width = ListBox_History->viewport()->width();
    row->setSizeHint(QSize(width, item->FittedHeight(width)));
    connect(item, &TListBoxItemCall::FileClicked, this, [this](TListBoxItemCall* it) {
        const QString local = vela::core::DownloadTarget(FPort->FilesDir(), it->FileName());
        if (!local.isEmpty() && QFileInfo::exists(local)) {
            OpenPath(local);
            return;
        }
        GetFileFromServer(it);
    });
    connect(item, &TListBoxItemCall::FolderClicked, this,
            [this](TListBoxItemCall*) { OpenPath(FPort->FilesDir()); });
    connect(item, &TListBoxItemCall::CancelClicked, this, [this](TListBoxItemCall*) { CancelTransfer(); });
    TimerScrollEnd.start();
}

void TFrame_Jabber::RemoveItem(TListBoxItemCall* item) {
    for (int i = 0; i < ListBox_History->count(); ++i) {
        if (ListBox_History->itemWidget(ListBox_History->item(i)) == item) {
            delete ListBox_History->takeItem(i);
            item->deleteLater();
            return;
        }
    }
}

void TFrame_Jabber::RefitItems() {
    FitContactColumn();
    const int width = ListBox_History->viewport()->width();
    for (int i = 0; i < ListBox_History->count(); ++i) {
        QListWidgetItem* row = ListBox_History->item(i);
        if (auto* item = qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(row)))
            row->setSizeHint(QSize(width, item->FittedHeight(width)));
    }
}

void TFrame_Jabber::AddMsgToForm(bool bIn, int msgType, const QString& fromJid, const QDateTime& time,
                                 const QString& text, const QString& fromId, const QString& fromFio,
                                 const QString& fallbackJid) {
    QString name = MessageAuthorName(fromFio, fallbackJid, FPort->Operator());
    auto* item = new TListBoxItemCall(msgType);
    item->Incoming = bIn;
    if (msgType == hmtMsg || msgType == hmtFile || msgType == hmScreenShot) item->UserJID = fallbackJid;
    item->AuthorID = fromId.isEmpty() ? fromJid : fromId;
    QString shown = text;
    bool showContact = true;
    QString code;
    if (msgType == hmtConnectedMsg) {
        const qsizetype bar = text.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            shown = text.mid(bar + 1);
            code = text.left(bar);
        } else {
            // The notice names the consultant it announces when it comes from him.
            const TAuthorNames op = FPort->Operator();
            const bool fromOperator =
                !op.OperatorName.isEmpty() && !op.OperatorJid.isEmpty() &&
                fromJid.section(QLatin1Char('/'), 0, 0).compare(op.OperatorJid, Qt::CaseInsensitive) == 0;
            code = text;
            shown = fromOperator ? op.OperatorName : name;
            showContact = false;
        }
    }
    item->SetText(shown);
    if (msgType == hmtConnectedMsg) item->SetCode(code);
    if (msgType == hmtFile) item->SetFileName(text, FPort->FilesDir());
    const QDateTime at = time.isValid() ? time : Now();
    item->SetTime(MessageTimeText(at, Now()));
    if (showContact) item->SetContact(bIn ? name : TChatTexts::tr("Я"), bIn);
    AddItem(item);
    if (item->ContactTextWidth() > FContactWidth) RefitItems();
}

void TFrame_Jabber::MarkLastSentWaiting(quint64 id) {
    for (int row = ListBox_History->count() - 1; row >= 0; --row) {
        auto* item = qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(ListBox_History->item(row)));
        if (!item || item->Incoming) continue;
        item->setProperty("sent_time", item->TimeLabel()->text());
        item->SetTime(TChatTexts::tr("ожидает"));
        item->TimeLabel()->setToolTip(TChatTexts::tr("Сообщение ещё не передано серверу чата"));
        FWaiting.insert(id, item);
        return;
    }
}

void TFrame_Jabber::MarkDelivered(quint64 id) {
    const QPointer<TListBoxItemCall> item = FWaiting.take(id);
    if (!item) return;
    item->SetTime(item->property("sent_time").toString());
    item->TimeLabel()->setToolTip(QString());
}

void TFrame_Jabber::ShowHistoryOnDays(const vela::store::TORMResponse* response) {
    ListBox_History->clear();
    FContactWidth = 0;
    const TPagesUser user = FPort->User();
    auto type = [](const TResponseRow& row, const char* field) {
        bool ok = false;
        const int value = row.value(QLatin1String(field)).toInt(&ok);
        return ok ? value : int(hmtMsg);
    };
    const bool operatorView = FPort->IsOperator();
    for (const TResponseRow& row : ReferenceRows(response, QStringLiteral("HistoryOnDays"))) {
        const QString author = row.value(QStringLiteral("AuthorID"));
        const QString text = row.value(QStringLiteral("Text"));
        AddMsgToForm(author != user.Id, type(row, "MessageType"), author, ResponseDate(row.value("Date")),
                     operatorView ? OperatorWording(text) : text, author,
                     row.value(QStringLiteral("AuthorFIO")), author);
    }
    for (const TResponseRow& row : ReferenceRows(response, QStringLiteral("TmpMessages"))) {
        const QString from = row.value(QStringLiteral("MsgFrom"));
        const QString fromId = row.value(QStringLiteral("MsgFromID"));
        AddMsgToForm(from.compare(user.Login, Qt::CaseInsensitive) != 0, type(row, "MessageType"), fromId,
                     ResponseDate(row.value("MsgDate")), row.value(QStringLiteral("MsgText")), fromId,
                     QString(), from);
    }
}

void TFrame_Jabber::ShowHistory(int days) {
    QLabel* clicked = nullptr;
    for (QLabel* label : FPeriodLabels)
        if (label->property("days").toInt() == days) clicked = label;
    ListBox_History->clear();
    FContactWidth = 0;
    auto response = FPort->History(days);
    ShowHistoryOnDays(response.get());
    StyleLabels(clicked, false);
}

void TFrame_Jabber::ViewMessages() {
    ListBox_History->clear();
    FContactWidth = 0;
    if (FPort->IsOperator()) {
        auto response = FPort->MessagesForOperator();
        ShowHistoryOnDays(response.get());
        StyleLabels(nullptr, true);
        return;
    }
    ShowHistory(7);
}

void TFrame_Jabber::PrepareOperatorData(QMenu* operatorMenu) {
    FMenu = nullptr;
    if (FPort->IsOperator() && operatorMenu != nullptr) FMenu = operatorMenu;
}

void TFrame_Jabber::SendMessage() {
    const QString text = MemoSend->toPlainText().trimmed();
    if (!text.isEmpty()) FPort->SendMessage(FPort->RemoteJid(), text);
    MemoSend->clear();
    MemoSend->setFocus();
}

void TFrame_Jabber::Notice(bool error, const QString& text) {
    if (ShowNotice) ShowNotice(error, text);
}

void TFrame_Jabber::SendFileOnFtp(const QString& path) {
    if (!QFileInfo(path).isFile() || FFileProcess) return;
    QString unique;
    try {
        unique = FPort->UniqueFileName(path);
    } catch (const std::exception& e) {
        Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + QString::fromUtf8(e.what()));
        return;
    }
    if (unique.isEmpty()) return;
    const TPagesUser user = FPort->User();
    const QString bare = QFileInfo(path).fileName();
    AddMsgToForm(false, hmtFile, user.Id, QDateTime(), bare, user.Id, user.FIO, user.Id);
    TListBoxItemCall* item = Items().last();
    CurrentSendItemPtr = item;
    item->SetFileName(unique, FPort->FilesDir());
    item->ShowTransfer(TChatTexts::tr("Передача файла ") + bare);
    RefitItems();

    vela::core::TFtpUpload upload;
    upload.Server = vela::core::ParseFtpServer(user.FtpServer);
    upload.User = user.FtpUser;
    upload.Password = user.FtpPassword;
    upload.Folder = user.Id;
    upload.RemoteName = unique;
    upload.LocalPath = path;
    FFileProcess = true;
    FStopLoad = false;
    JoinWorker();
    FWorker = std::thread([this, upload] {
        PrepareThreadSignalStack();
        auto progress = [this](qint64 done, qint64 total) {
            vela::PostQueued(this, [this, done, total] {
                if (CurrentSendItemPtr) CurrentSendItemPtr->SetProgress(done, total);
            });
        };
        const vela::core::TUploadResult result = vela::core::UploadFileToFtp(upload, progress, FStopLoad);
        vela::PostQueued(this, [this, result, upload] {
            TListBoxItemCall* item = CurrentSendItemPtr;
            if (result.Sent && !FStopLoad) {
                try {
                    FPort->SaveFileSendInfo(upload.RemoteName, QString::number(result.Size));
                    if (item) {
                        item->EndTransfer(FPort->FilesDir());
                        RefitItems();
                    }
                } catch (const std::exception& e) {
                    Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + QString::fromUtf8(e.what()));
                    if (item) RemoveItem(item);
                }
            } else {
                if (item) RemoveItem(item);
                if (FStopLoad || result.Cancelled)
                    Notice(false, TChatTexts::tr("Отправка файла отменена"));
                else
                    Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + result.Error);
            }
            FFileProcess = false;
            CurrentSendItemPtr = nullptr;
            emit TransferFinished();
        });
    });
}

void TFrame_Jabber::GetFileFromServer(TListBoxItemCall* item) {
    if (item == nullptr) return;
    if (FWorker.joinable() && FFileProcess) return;  // one transfer at a time on the one worker
    CurrentLoadItemPtr = item;
    FFileProcess = true;
    FStopLoad = false;
    vela::core::TChatDownloadRequest request;
    request.Server = FPort->ServerAddress();
    request.AuthorId = item->AuthorID;
    request.FileName = item->FileName();
    request.FilesDir = FPort->FilesDir();
    request.ExtraCAFile = FPort->ExtraCAFile();
    request.Tick = Tick();
    QDir().mkpath(request.FilesDir);
    const QString caption = TChatTexts::tr("Получение файла ") + item->FileName();
    JoinWorker();
    FWorker = std::thread([this, request, caption] {
        PrepareThreadSignalStack();
        bool started = false;
        auto progress = [this, &started, caption](qint64 done, qint64 total) {
            const bool first = !started;
            started = true;
            vela::PostQueued(this, [this, done, total, first, caption] {
                if (!CurrentLoadItemPtr) return;
                if (first) {
                    CurrentLoadItemPtr->ShowTransfer(caption);
                    RefitItems();
                }
                CurrentLoadItemPtr->SetProgress(done, total);
            });
        };
        const vela::core::TChatDownloadResult result =
            vela::core::DownloadChatFile(request, progress, FStopLoad);
        if (result.Outcome == vela::core::TChatDownloadResult::Received)
            vela::_Log(
                QStringLiteral("Получен файл"),
                QStringLiteral("FileName=%1, FileSize=%2").arg(request.FileName).arg(result.AnnouncedSize));
        vela::PostQueued(this, [this] {
            if (CurrentLoadItemPtr) {
                CurrentLoadItemPtr->EndTransfer(FPort->FilesDir());
                RefitItems();
            }
            CurrentLoadItemPtr = nullptr;
            FFileProcess = false;
            emit TransferFinished();
        });
    });
}

void TFrame_Jabber::CancelTransfer() {
    FStopLoad = true;
}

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
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(
        QStringLiteral("ScreenShot_%1.jpg").arg(Now().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"))));
    if (!shot.save(path, "JPG")) {
        Notice(true, TChatTexts::tr("Файл не отправлен.\r\n") + path);
        return;
    }
    SendFileOnFtp(path);
}

}  // namespace vela::ui
