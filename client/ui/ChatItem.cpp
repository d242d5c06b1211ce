// One message of the chat list.
#include "client/ui/ChatItem.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "client/core/ChatFileTransfer.h"
#include "client/ui/ChatShared.h"

namespace vela::ui {

using namespace chat;

namespace {

// The preset height while a transfer shows its bar, instead of the file look's 22.
constexpr int kTransferHeight = 48;

int DeviceCeil(double value, double scale) {
    return static_cast<int>(std::ceil(std::ceil(value * scale) / scale));
}

}  // namespace

// The style name doubles as the item's object name, which the style sheet selects on. Remote and
// service messages share one look. Plain messages, screenshots and any unlisted kind get the memo
// look.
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

// One row holds the time (96 px), the name column, a content column and the file and folder
// buttons. The content column holds the text or memo, the code before it and a transfer line. The
// transfer widgets and buttons start hidden, and later calls show them.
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
    // Only the memo look gets a read-only text editor; its label stays hidden, and Text() reads
    // the editor instead.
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
    // Each signal carries the item itself, so the frame can connect one handler for all items.
    connect(FFileButton, &QPushButton::clicked, this, [this] { emit FileClicked(this); });
    connect(FFolderButton, &QPushButton::clicked, this, [this] { emit FolderClicked(this); });
    connect(FCancel, &QPushButton::clicked, this, [this] { emit CancelClicked(this); });
    // The style is set last, after the children exist, so the polish reaches the whole item.
    SetStyle(look.Style, look.Height);
}

// Unpolish and polish make the style sheet match the new object name; without them a renamed item
// keeps its old look.
void TListBoxItemCall::SetStyle(const char* look, int height) {
    setObjectName(QLatin1String(look));
    FPresetHeight = height;
    setMinimumHeight(height);
    style()->unpolish(this);
    this->style()->polish(this);
}

// Any earlier file-name elision is reset; SetFileName turns it back on when the text is the file
// name.
void TListBoxItemCall::SetText(const QString& text) {
    if (FMemo) FMemo->setPlainText(text);
    FFullText = text;
    FElideFileName = false;
    FTextLabel->setText(text);
    FTextLabel->setToolTip(QString());
    setAccessibleName(text);
}

// The accessible name reads the code before the text when a code is set.
void TListBoxItemCall::SetCode(const QString& code) {
    setProperty("text_operD", code);
    FCode->setText(code);
    FCode->setVisible(!code.isEmpty());
    setAccessibleName(code.isEmpty() ? FFullText : code + QLatin1Char(' ') + FFullText);
}

// Returns the stored full text, not the label's text, which may be elided.
QString TListBoxItemCall::Text() const {
    return FMemo ? FMemo->toPlainText() : FFullText;
}

// Below 21 px of room the name is shown whole. A tooltip appears only when the name was actually
// shortened.
void TListBoxItemCall::ElideFileName() {
    if (!FElideFileName) return;
    const int room = FTextLabel->width();
    const QString shown =
        room > 20 ? FTextLabel->fontMetrics().elidedText(FFullText, Qt::ElideMiddle, room) : FFullText;
    FTextLabel->setText(shown);
    FTextLabel->setToolTip(shown == FFullText ? QString() : FFullText);
}

// Elision is queued so that it measures the label after the layout has resized it.
void TListBoxItemCall::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The label has its new width once the layout has run.
    if (FElideFileName)
        QMetaObject::invokeMethod(this, &TListBoxItemCall::ElideFileName, Qt::QueuedConnection);
}

void TListBoxItemCall::SetTime(const QString& time) {
    FTime->setText(time);
}

// Incoming names are drawn orange and the user's own are drawn grey.
void TListBoxItemCall::SetContact(const QString& name, bool incoming) {
    FContactName = name;
    ElideContact();
    FContact->setStyleSheet(incoming ? QStringLiteral("color: #FB9127;") : QStringLiteral("color: #A6A6A6;"));
}

// The early return skips the fix and re-elision when the column already has this width.
void TListBoxItemCall::SetContactWidth(int width) {
    if (FContact->width() == width && FContact->minimumWidth() == width) return;
    FContact->setFixedWidth(width);
    ElideContact();
}

// The text's advance plus both margins plus 2 px of slack. FitContactColumn compares this against
// the column's width.
int TListBoxItemCall::ContactTextWidth() const {
    FContact->ensurePolished();
    return FContact->fontMetrics().horizontalAdvance(FContactName) + 2 * FContact->margin() + 2;
}

// The fixed minimum width is measured rather than width(), which may not be laid out yet.
void TListBoxItemCall::ElideContact() {
    FContact->ensurePolished();
    const int room = FContact->minimumWidth() - 2 * FContact->margin();
    const QString shown = FContact->fontMetrics().elidedText(FContactName, Qt::ElideRight, room);
    FContact->setText(shown);
    FContact->setToolTip(shown == FContactName ? QString() : FContactName);
    FContact->setAccessibleName(FContactName);
}

// An empty download target counts as "not present". The folder button shows only for a file
// already fetched. Elision applies only outside a transfer, and only while the shown text is the
// file name itself.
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

// Switches to the 48 px transfer look, hides the file buttons and starts the bar at 0%.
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

// Percentages are rounded: 1 of 3 gives 33, 2 of 3 gives 67. A zero or negative total shows 0.
void TListBoxItemCall::SetProgress(qint64 done, qint64 total) {
    const int percent = total > 0 ? static_cast<int>(std::lround(double(done) * 100.0 / double(total))) : 0;
    FProgress->setValue(percent);
    FProgressLabel->setText(QString::number(percent) + QLatin1Char('%'));
}

// Restores the 22 px file look and the name as text. SetFileName then checks the folder again, so
// a finished download shows "Открыть" and the folder button.
void TListBoxItemCall::EndTransfer(const QString& filesDir) {
    SetStyle("vela_item_history_file", 22);
    for (QWidget* w : std::initializer_list<QWidget*>{FProgress, FProgressLabel, FCancel})
        w->hide();
    SetText(FFileName);
    SetFileName(FFileName, filesDir);
}

// The text width leaves out the 96 px time column, the name column and 30 px more. When the file
// button shows, 172 px more goes to the two buttons (96 and 64 plus two 6 px gaps). Empty text is
// measured as "P|y" to get a one-line height. For example, one 15 px line at scale 1 gives
// 15+8=23, above the memo's preset 22.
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

}  // namespace vela::ui
