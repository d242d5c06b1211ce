// The information pages.
#include "client/ui/InfoFrames.h"

#include "client/ui/CalloutHint.h"
#include "client/ui/Contacts.h"
#include "client/ui/ElidedLabel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "client/core/ResponseRows.h"
#include "client/ui/Contacts.h"
#include "client/ui/PagesText.h"

namespace vela::ui {

namespace {

// The texts of this file, in one translation context.
struct TInfoTexts {
    // Declares tr() in the vela::ui::TInfoFrame context, so this file's texts are looked up there
    // and not under the struct's own name.
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TInfoFrame)
};

// Key of the category field ReloadList reads from each news row.
const QString kCategoryField = QString::fromUtf8("\u0421ategory");  // Cyrillic Es, then Latin "ategory"

constexpr int kRowMargin = 6;  // left and right inside a list row

// One column of a row: the label's object name, its text and its layout stretch; columns with
// stretch 1 or less are the ones FitColumns sizes to their widest text.
struct Cell {
    const char* name;
    QString text;
    int stretch = 1;
};

// One styled list item made of named labels.
QWidget* AddRow(QListWidget* list, const char* style, int height, std::initializer_list<Cell> cells) {
    // The row widget has no parent here; setItemWidget below hands it to the list view, which
    // deletes it with the item.
    auto* item = new QWidget;
    item->setObjectName(QLatin1String(style));
    // A plain QWidget paints no style sheet background without WA_StyledBackground, so the row's
    // object-name selector would give it no background.
    item->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(kRowMargin, 2, kRowMargin, 2);
    // The non-empty cell texts joined with commas become the row's accessible name, e.g. cells
    // "Интернет", "" and "100" give "Интернет, 100".
    QStringList spoken;
    for (const Cell& cell : cells) {
        // A text wider than its column ends in "…" and shows whole in the cell's hint.
        auto* label = new TElidedLabel(cell.text, item);
        label->setObjectName(QLatin1String(cell.name));
        // The stretches and the widths FitColumns sets share the width out, so the columns line up.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(label, cell.stretch);
        if (!cell.text.isEmpty()) spoken << cell.text;
    }
    item->setAccessibleName(spoken.join(QStringLiteral(", ")));
    auto* entry = new QListWidgetItem(list);
    // Width 0 leaves the width to the list; the height fixes each row, e.g. 70 for news and 28 for
    // services.
    entry->setSizeHint(QSize(0, height));
    // The same joined text is stored on the item, so the list model gives it to assistive tools as
    // well.
    entry->setData(Qt::AccessibleTextRole, item->accessibleName());
    list->setItemWidget(entry, item);
    // Callers find the labels of the returned row by their cell names.
    return item;
}

// A row of column heads with the stretches of the list's cells.
QWidget* Heads(QWidget* parent, std::initializer_list<std::pair<QString, int>> heads) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("vela_list_heads"));
    auto* layout = new QHBoxLayout(row);
    // The list's frame and its rows' margins: the heads stand over their columns.
    layout->setContentsMargins(kRowMargin + 1, 0, kRowMargin + 1, 0);
    for (const auto& [text, stretch] : heads) {
        auto* head = new QLabel(text, row);
        // An ignored horizontal policy lets the stretches alone divide the width, the same rule
        // the cells follow, so a long head does not widen its column.
        head->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        head->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        layout->addWidget(head, stretch);
    }
    return row;
}

// The labels of a row of heads or cells, in column order.
QList<QLabel*> RowLabels(QWidget* row) {
    QList<QLabel*> labels;
    // A null row (an item with no widget) or one without a layout yields no labels, which
    // FitColumns treats as a short row.
    if (row == nullptr || row->layout() == nullptr) return labels;
    for (int i = 0; i < row->layout()->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(row->layout()->itemAt(i)->widget())) labels << label;
    return labels;
}

int TextWidth(QLabel* label) {
    label->ensurePolished();  // the style sheet's font decides the width
    int width = 0;
    // Multi-line heads such as "Сообщения\nвход" are measured by their widest line, not by the
    // joined text.
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        width = std::max(width, label->fontMetrics().horizontalAdvance(line));
    return width + 6;
}

// Makes each narrow column (stretch 1) as wide as its widest text, head or cell, in the heads and in
// every row alike; the wider columns share what is left.
void FitColumns(QWidget* heads, QListWidget* list) {
    const QList<QLabel*> headLabels = RowLabels(heads);
    // The heads row must have a box layout, as Heads builds it; its stretches decide which columns
    // are narrow.
    auto* headLayout = qobject_cast<QBoxLayout*>(heads->layout());
    // The heads come first, so a head wider than every cell also sets its column's width.
    QList<QList<QLabel*>> rows{headLabels};
    for (int i = 0; i < list->count(); ++i)
        rows << RowLabels(list->itemWidget(list->item(i)));
    // Columns are counted from the heads; a cell beyond the number of heads is never fitted.
    for (int column = 0; column < headLabels.size(); ++column) {
        // With the services stretches 3, 1 and 2, only the price column is fitted; name and
        // interval share the rest 3 to 2.
        if (headLayout->stretch(column) > 1) continue;
        int width = 0;
        for (const QList<QLabel*>& row : rows)
            if (column < row.size()) width = std::max(width, TextWidth(row[column]));
        for (const QList<QLabel*>& row : rows)
            if (column < row.size()) row[column]->setMinimumWidth(width);
    }
}

QListWidget* NewList(const QString& name, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setAccessibleName(name);
    // Per-pixel scrolling moves tall rows such as the 70-pixel news items smoothly instead of a
    // whole item per step.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    return list;
}

QLabel* Link(const QString& text, QWidget* parent, std::function<void()> action) {
    // The text is HTML-escaped before going into the anchor, so an address or caption holding < or
    // & shows as written; the "#" target is never followed, only the callback runs.
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
    label->setAccessibleName(text);
    // Strong focus and keyboard link access let the link be reached with Tab and activated from
    // the keyboard.
    label->setFocusPolicy(Qt::StrongFocus);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(label, &QLabel::linkActivated, label,
                     [action = std::move(action)](const QString&) { action(); });
    return label;
}

QString DateText(const QString& exchangeDate) {
    const QDateTime date = core::ResponseDate(exchangeDate);
    // A server date that ResponseDate cannot read shows as an empty text.
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

// The picture of a news item that brings none.
QPixmap EmptyInformation() {
    // A 60 by 60 light grey square, the size ReloadList scales real pictures to.
    QPixmap picture(60, 60);
    picture.fill(QColor(0xE6, 0xE6, 0xE6));
    return picture;
}

void OpenOutside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Only web and mail links are handed to the desktop; any other scheme, such as file, is
    // dropped without a message.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(url);
}

}  // namespace

// ---- safe HTML view

TSafeTextBrowser::TSafeTextBrowser(QWidget* parent)
    : QTextBrowser(parent), FImages(new TPageImageLoader(this)) {
    // A picture that arrives is taken on the next layout, which asks loadResource again.
    connect(FImages, &TPageImageLoader::Arrived, this, [this](const QUrl&, bool loaded) {
        // A failed load causes no relayout, so the picture simply stays absent.
        if (loaded) document()->markContentsDirty(0, document()->characterCount());
    });
    // The browser follows no link itself; every activation goes out through LinkActivated for the
    // frame to decide.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // The href captured at mouse release is preferred, then the anchor under the text cursor,
        // then the URL Qt passes with the signal.
        QString href = FPressedHref;
        // Cleared before use, so a later keyboard activation cannot reuse a stale mouse href.
        FPressedHref.clear();
        if (href.isEmpty()) href = textCursor().charFormat().anchorHref();  // activated from the keyboard
        if (href.isEmpty()) href = url.toString();
        emit LinkActivated(href);
    });
}

void TSafeTextBrowser::mouseReleaseEvent(QMouseEvent* event) {
    // The anchor under the pointer is captured before the base handler, which emits anchorClicked
    // while it runs; it is cleared afterwards in case no anchor was clicked.
    FPressedHref = anchorAt(event->position().toPoint());
    QTextBrowser::mouseReleaseEvent(event);
    FPressedHref.clear();
}

QVariant TSafeTextBrowser::loadResource(int type, const QUrl& name) {
    // Inline data images in base64 are decoded here without the loader; a data URL that is not
    // base64 falls through to the checks below.
    if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String("data")) {
        const QString text = name.toString(QUrl::FullyEncoded);
        const qsizetype comma = text.indexOf(QLatin1Char(','));
        // comma > 0 requires a media part before the comma: in "data:image/png;base64,..." the
        // part before the comma ends with ";base64", so the bytes after the comma are decoded.
        if (comma > 0 && text.left(comma).endsWith(QLatin1String(";base64")))
            return QByteArray::fromBase64(text.mid(comma + 1).toLatin1());
    }
    if (type == QTextDocument::ImageResource) {
        QImage image;
        // Ready returns the picture; Pending returns nothing now, and the Arrived handler in the
        // constructor relayouts so the picture is asked for again; Failed returns nothing and is
        // not recorded; Refused falls through to be recorded.
        switch (FImages->Image(name, &image)) {
            case TPageImageLoader::Ready:
                return image;
            case TPageImageLoader::Pending:
            case TPageImageLoader::Failed:
                return {};
            case TPageImageLoader::Refused:
                break;
        }
    }
    // Every other resource, refused images included, is listed once in Refused, except
    // about:blank, and nothing is loaded for it.
    if (name.toString() != QLatin1String("about:blank") && !Refused.contains(name.toString()))
        Refused << name.toString();
    return {};
}

void TSafeTextBrowser::SetImageOrigin(const QString& server, const QString& extraCAFile) {
    // ShowInformationOnID sets the origin before each setHtml, so the pictures of the new article
    // are requested with it.
    FImages->SetOrigin(server, extraCAFile);
}

// ---- shared frame

TInfoFrame::TInfoFrame(core::TPagesPort* port, const QString& caption, QWidget* parent)
    : QStackedWidget(parent), FPort(port) {
    // Now is a replaceable clock; Stale and every load time read it, so replacing it changes when
    // lists reload.
    Now = [] { return QDateTime::currentDateTime(); };
    Page0_Denied = new QWidget(this);
    Page0_Denied->setObjectName(QStringLiteral("Page0_Denied"));
    auto* denied = new QVBoxLayout(Page0_Denied);
    denied->addStretch();
    auto* text = new QLabel(
        caption + TInfoTexts::tr(" доступны только для зарегистрированных пользователей."), Page0_Denied);
    text->setAlignment(Qt::AlignCenter);
    denied->addWidget(text);
    auto* line = new QHBoxLayout;
    line->addStretch();
    line->addWidget(new QLabel(TInfoTexts::tr("Пожалуйста, "), Page0_Denied));
    line->addWidget(Link(TInfoTexts::tr("авторизуйтесь"), Page0_Denied, [this] {
        // The action may not be bound yet or may have been deleted; a null pointer makes the link
        // do nothing.
        if (FLoginAction) FLoginAction->trigger();
    }));
    line->addWidget(new QLabel(TInfoTexts::tr(" или "), Page0_Denied));
    line->addWidget(Link(TInfoTexts::tr("зарегистрируйтесь"), Page0_Denied, [this] {
        if (FRegistrationAction) FRegistrationAction->trigger();
    }));
    line->addWidget(new QLabel(QStringLiteral("."), Page0_Denied));
    line->addStretch();
    denied->addLayout(line);
    denied->addStretch();
    Page1_List = new QWidget(this);
    Page1_List->setObjectName(QStringLiteral("Page1_List"));
    Page2_Detail = new QWidget(this);
    Page2_Detail->setObjectName(QStringLiteral("Page2_Detail"));
    // The first page added, the denied page, is the one shown until SetPage switches; SetPage maps
    // each page value to its widget by name.
    addWidget(Page0_Denied);
    addWidget(Page1_List);
    addWidget(Page2_Detail);
}

void TInfoFrame::BindActions(QAction* login, QAction* registration) {
    // Only the first non-null actions are kept; once both are set, later calls cannot rebind them.
    if (FLoginAction.isNull()) FLoginAction = login;
    if (FRegistrationAction.isNull()) FRegistrationAction = registration;
}

bool TInfoFrame::Stale(const QDateTime& lastLoad) const {
    // A list never loaded (invalid time) is always stale; otherwise it goes stale once more than
    // kListLifetimeSecs seconds have passed since its load.
    return !lastLoad.isValid() || lastLoad.secsTo(Now()) > kListLifetimeSecs;
}

void TInfoFrame::ShowPageWidget(QWidget* page) {
    // Pages switch at once: a fading page drawn through an opacity effect showed stale pictures of
    // the page shown before it on the X11 platform.
    setCurrentWidget(page);
}

void TInfoFrame::SetPage(TInfoPage page) {
    // Without a port nothing switches; a signed-out user can reach only the denied page, so a
    // request for the list or detail is ignored, not redirected.
    if (FPort == nullptr || (!FPort->SignedIn() && page != infoDenied)) return;
    // Asking for the page already shown does nothing, so a repeated infoList calls no ShowList and
    // starts no reload.
    if (page == FPage) return;
    FPage = page;
    switch (page) {
        case infoDenied:
            ShowPageWidget(Page0_Denied);
            break;
        case infoList:
            // The list is refreshed, if stale, before its page becomes visible.
            ShowList();
            ShowPageWidget(Page1_List);
            break;
        case infoDetail:
            ShowPageWidget(Page2_Detail);
            break;
        default:
            break;
    }
}

// ---- news

TFrame_News::TFrame_News(core::TPagesPort* port, QWidget* parent)
    : TInfoFrame(port, TInfoTexts::tr("Новости и акции"), parent) {
    setObjectName(QStringLiteral("Frame_News1"));
    // Article links open outside only through OpenOutside's scheme filter; the member can be
    // replaced to handle them otherwise.
    OpenExternal = OpenOutside;
    auto* list = new QVBoxLayout(ListPage());
    auto* caption = Link(TInfoTexts::tr("  Новости и акции"), ListPage(), [this] {
        // The caption runs FOnCaptionClick if one is set; with none, clicking does nothing.
        if (FOnCaptionClick) FOnCaptionClick();
    });
    caption->setObjectName(QStringLiteral("vela_label_caption"));
    list->addWidget(caption);
    FList = NewList(TInfoTexts::tr("Новости и акции"), ListPage());
    list->addWidget(FList, 1);
    // Activation and a single click both open the item by the id ReloadList stored under UserRole.
    connect(FList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { ShowInformationOnID(item->data(Qt::UserRole).toString()); });
    connect(FList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ShowInformationOnID(item->data(Qt::UserRole).toString()); });

    auto* detail = new QVBoxLayout(DetailPage());
    detail->setContentsMargins(10, 6, 10, 6);
    auto* head = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("←"), DetailPage());
    back->setObjectName(QStringLiteral("vela_button_back"));
    back->setAccessibleName(TInfoTexts::tr("Назад"));
    connect(back, &QPushButton::clicked, this, [this] {
        FView->setHtml(QString());
        SetPage(infoList);
    });
    FSubject = new QLabel(DetailPage());
    FSubject->setObjectName(QStringLiteral("vela_label_news_subject"));  // large, by the style sheet
    FSubject->setWordWrap(true);
    FDate = new QLabel(DetailPage());
    FDate->setObjectName(QStringLiteral("vela_label_news_date"));
    head->addWidget(back, 0, Qt::AlignTop);
    head->addWidget(FSubject, 1);
    detail->addLayout(head);
    detail->addWidget(FDate);
    FView = new TSafeTextBrowser(DetailPage());
    FView->setAccessibleName(TInfoTexts::tr("Текст новости"));
    detail->addWidget(FView, 1);
    connect(FView, &TSafeTextBrowser::LinkActivated, this, &TFrame_News::LinkClicked);
}

void TFrame_News::ShowList() {
    // The article is emptied each time the list shows, even when the list is fresh.
    FView->setHtml(QString());
    if (Stale(FLoaded)) ReloadList();
}

void TFrame_News::ReloadList() {
    FList->clear();
    // The load time is stamped after the call returns, so the lifetime counts from the arrival of
    // the data.
    auto response = FPort->News();
    FLoaded = Now();
    const auto rows = response.Rows(QStringLiteral("InformationsOnUser"));
    // Rows are added in reverse of the response's order, so the last row the server sent stands at
    // the top.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const core::TResponseRow& row = *it;
        QWidget* item =
            AddRow(FList, "vela_item_news", 70,
                   {{"image", QString(), 0},
                    {"text", row.value(QStringLiteral("Subject")), 4},
                    {"date", NewsDateText(core::ResponseDate(row.value(QStringLiteral("Date"))), Now()), 1},
                    {"category", row.value(kCategoryField), 1}});
        auto* image = item->findChild<QLabel*>(QStringLiteral("image"));
        QPixmap picture;
        const QByteArray data = QByteArray::fromBase64(row.value(QStringLiteral("Image")).toLatin1());
        // A missing or unreadable picture gets the grey placeholder, so every row has an image.
        if (data.isEmpty() || !picture.loadFromData(data)) picture = EmptyInformation();
        image->setPixmap(picture.scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Two pixels wider than the 60-pixel picture, so the image column is the same width in
        // every row.
        image->setFixedWidth(62);
        // The item just added is the last one, so the row's server id is stored on it; UserRole+1
        // to +3 are filled later by ShowInformationOnID with the text, subject and date.
        FList->item(FList->count() - 1)->setData(Qt::UserRole, row.value(QStringLiteral("ID")));
    }
    // The date and category columns are as wide as their widest text, the same in every row.
    for (const char* column : {"date", "category"}) {
        QList<QLabel*> labels;
        int width = 0;
        for (int i = 0; i < FList->count(); ++i)
            if (auto* label = FList->itemWidget(FList->item(i))->findChild<QLabel*>(QLatin1String(column))) {
                labels << label;
                width = std::max(width, TextWidth(label));
            }
        for (QLabel* label : labels)
            label->setMinimumWidth(width);
    }
}

void TFrame_News::ShowInformationOnID(const QString& id) {
    // The article view is the client's own: it needs nothing from the data package.
    if (id.isEmpty()) return;
    QListWidgetItem* found = nullptr;
    // Ids compare case-insensitively; if several items match, the last one is used.
    for (int i = 0; i < FList->count(); ++i)
        if (FList->item(i)->data(Qt::UserRole).toString().compare(id, Qt::CaseInsensitive) == 0)
            found = FList->item(i);
    const QString key = found ? found->data(Qt::UserRole).toString() : id;  // the id as the server wrote it
    QString text = found ? found->data(Qt::UserRole + 1).toString() : QString();
    QString subject = found ? found->data(Qt::UserRole + 2).toString() : QString();
    QString date = found ? found->data(Qt::UserRole + 3).toString() : QString();
    // An article is fetched once per list load: its texts are cached on the item, so reopening it
    // asks nothing until ReloadList clears the list; an id not in the list is fetched every time.
    if (text.isEmpty()) {
        auto response = FPort->NewsText(key);
        // If the answer has several rows the last one wins; with none, the page shows an empty
        // subject, date and text.
        for (const core::TResponseRow& row : response.Rows(QStringLiteral("Informations"))) {
            text = row.value(QStringLiteral("Text"));
            subject = row.value(QStringLiteral("Subject"));
            date = row.value(QStringLiteral("Date"));
        }
        if (found) {
            found->setData(Qt::UserRole + 1, text);
            found->setData(Qt::UserRole + 2, subject);
            found->setData(Qt::UserRole + 3, date);
        }
    }
    FSubject->setText(subject);
    FDate->setText(NewsDateText(core::ResponseDate(date), Now()));
    // The view is emptied first, so the origin changes while no document is showing.
    FView->setHtml(QString());
    FView->SetImageOrigin(FPort->ServerAddress(), FPort->ExtraCAFile());
    FView->setHtml(text);
    // SetPage does nothing for a signed-out user, so the fields are filled but the detail page
    // stays hidden.
    SetPage(infoDetail);
}

void TFrame_News::LinkClicked(const QString& href) {
    // A link that parses as a portal command stays inside the client; anything else goes to
    // OpenExternal, whose default opens only http, https and mailto.
    const std::optional<TPortalLink> link = ParsePortalLink(href);
    if (!link) {
        if (OpenExternal) OpenExternal(QUrl(href.trimmed()));
        return;
    }
    // The command is sent from the event loop 100 ms later, not inside the click handler; the link
    // is copied into the lambda, and the timer is dropped if the frame is deleted first.
    QTimer::singleShot(100, this, [this, link = *link] {
        emit PortalLinkClicked(link.Command, link.Argument);
        // An "information" command with an id, matched case-insensitively, also opens that article
        // here; other commands are only announced through PortalLinkClicked.
        if (link.Command.compare(QLatin1String("information"), Qt::CaseInsensitive) == 0 &&
            !link.Argument.isEmpty())
            ShowInformationOnID(link.Argument);
    });
}

// ---- services

TFrame_Services::TFrame_Services(core::TPagesPort* port, QWidget* parent)
    : TInfoFrame(port, TInfoTexts::tr("Услуги"), parent) {
    setObjectName(QStringLiteral("Frame_Services1"));
    OpenExternal = OpenOutside;
    // The address is read once at construction; the link text and the mailto both use it.
    SalesEmail = Contacts().SalesEmail;
    auto* layout = new QVBoxLayout(ListPage());
    // Read as one sentence: "... send a request by e-mail to <address> or <call>".
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(new QLabel(TInfoTexts::tr("Для подключения/отключения услуги"), ListPage()));
    auto* mailLine = new QHBoxLayout;
    mailLine->addWidget(new QLabel(TInfoTexts::tr("отправьте запрос на эл. почту"), ListPage()));
    auto* mail = Link(SalesEmail, ListPage(), [this] {
        // The mailto gets the subject and body as query items, e.g.
        // mailto:<address>?subject=Вела&body=Управление услугами before translation.
        QUrl url(QStringLiteral("mailto:") + SalesEmail);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("subject"), TInfoTexts::tr("Вела"));
        query.addQueryItem(QStringLiteral("body"), TInfoTexts::tr("Управление услугами"));
        url.setQuery(query);
        if (OpenExternal) OpenExternal(url);
    });
    mail->setObjectName(QStringLiteral("Label_SalesMail"));
    mailLine->addWidget(mail);
    mailLine->addStretch();
    header->addLayout(mailLine);
    auto* callLine = new QHBoxLayout;
    callLine->addWidget(new QLabel(TInfoTexts::tr("или"), ListPage()));
    FCall = new QPushButton(TInfoTexts::tr("Позвонить"), ListPage());
    FCall->setObjectName(QStringLiteral("vela_Button_CallMake"));
    FCall->setAccessibleName(FCall->text());
    connect(FCall, &QPushButton::clicked, this, [this] {
        // One button makes or ends a call: with a call active it drops it, otherwise it makes one;
        // a missing callback makes the click do nothing.
        if (CallActive && CallActive()) {
            if (DropCall) DropCall();
        } else if (MakeCall) {
            MakeCall();
        }
    });
    callLine->addWidget(FCall);
    callLine->addStretch();
    header->addLayout(callLine);
    layout->addLayout(header);
    FList = NewList(TInfoTexts::tr("Услуги"), ListPage());
    FHeads = Heads(ListPage(), {{TInfoTexts::tr("Название"), 3},
                                {TInfoTexts::tr("Стоимость"), 1},
                                {TInfoTexts::tr("Срок действия"), 2}});
    layout->addWidget(FHeads);
    layout->addWidget(FList, 1);
}

void TFrame_Services::ShowList() {
    if (Stale(FLoaded)) ReloadList();
    // The call button is refreshed each time the list shows, since a call may have started or
    // ended meanwhile.
    UpdateStatus();
}

void TFrame_Services::ReloadList() {
    FList->clear();
    auto response = FPort->Services();
    FLoaded = Now();
    for (const core::TResponseRow& row : response.Rows(QStringLiteral("ServicesOnUser"))) {
        AddRow(FList, "vela_item_service", 28,
               {{"name", row.value(QStringLiteral("ServiceName")), 3},
                {"price", PriceText(row.value(QStringLiteral("Price"))), 1},
                {"interval",
                 ServiceIntervalText(core::ResponseDays(row.value(QStringLiteral("BeginDate"))),
                                     core::ResponseDays(row.value(QStringLiteral("EndDate")))),
                 2}});
    }
    // Refitted after every reload, since new prices can change the widest cell of the price
    // column.
    FitColumns(FHeads, FList);
}

void TFrame_Services::UpdateStatus() {
    const bool active = CallActive && CallActive();
    FCall->setText(active ? TInfoTexts::tr("Завершить") : TInfoTexts::tr("Позвонить"));
    FCall->setAccessibleName(FCall->text());
    // The object name follows the state, so style sheet selectors can draw making and ending
    // differently.
    FCall->setObjectName(active ? QStringLiteral("vela_Button_CallDrop")
                                : QStringLiteral("vela_Button_CallMake"));
    // A call can be ended any time, made only while the phone is registered.
    const bool available = active || (CallsAvailable && CallsAvailable());
    FCall->setEnabled(available);
    FCall->setToolTip(available ? QString() : TInfoTexts::tr("Звонки не доступны"));
    // Qt does not reapply a style sheet when an object name changes, so unpolish and polish force
    // the new look.
    FCall->style()->unpolish(FCall);
    FCall->style()->polish(FCall);
}

// ---- incidents and statistics

TFrame_Statistics::TFrame_Statistics(core::TPagesPort* port, QWidget* parent)
    : TInfoFrame(port, TInfoTexts::tr("Статистика"), parent) {
    setObjectName(QStringLiteral("Frame_Statistics1"));
    auto* layout = new QVBoxLayout(ListPage());
    auto* buttons = new QHBoxLayout;
    auto* incidents = new QPushButton(TInfoTexts::tr("Список инцидентов"), ListPage());
    incidents->setAccessibleName(incidents->text());
    auto* statistics = new QPushButton(TInfoTexts::tr("Сводная статистика за период"), ListPage());
    statistics->setAccessibleName(statistics->text());
    buttons->addWidget(incidents);
    buttons->addWidget(statistics);
    buttons->addStretch();
    FRange = new QWidget(ListPage());
    auto* range = new QHBoxLayout(FRange);
    range->setContentsMargins(0, 0, 0, 0);
    const QDate today = QDate::currentDate();
    // The period starts on the first day of the current month and ends today, both taken once at
    // construction.
    FFrom = new QDateEdit(QDate(today.year(), today.month(), 1), FRange);
    FFrom->setAccessibleName(TInfoTexts::tr("Начало периода"));
    FFrom->setCalendarPopup(true);
    FFrom->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    FTo = new QDateEdit(today, FRange);
    FTo->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    FTo->setAccessibleName(TInfoTexts::tr("Конец периода"));
    FTo->setCalendarPopup(true);
    FRefresh = new QPushButton(QStringLiteral("⟳"), FRange);
    FRefresh->setObjectName(QStringLiteral("vela_button_refresh"));
    FRefresh->setAccessibleName(TInfoTexts::tr("Обновить"));
    range->addWidget(FFrom);
    range->addWidget(new QLabel(QStringLiteral("-"), FRange));
    range->addWidget(FTo);
    range->addWidget(FRefresh);
    // The date range sits in the button row and is shown only with the summary statistics.
    buttons->addWidget(FRange);
    layout->addLayout(buttons);
    FIncidents = NewList(TInfoTexts::tr("Список инцидентов"), ListPage());
    FStatistics = NewList(TInfoTexts::tr("Сводная статистика за период"), ListPage());
    FIncidentHeads = Heads(ListPage(), {{TInfoTexts::tr("Дата"), 1},
                                        {TInfoTexts::tr("Тема"), 4},
                                        {TInfoTexts::tr("Статус"), 1},
                                        {QStringLiteral("#"), 1}});
    // Heads starting with a line break put their text on the second line, under a two-line head:
    // "Сообщения" stands over "вход" and "исход".
    FStatisticHeads = Heads(ListPage(), {{TInfoTexts::tr("Услуга/объект"), 4},
                                         {TInfoTexts::tr("Длит."), 1},
                                         {TInfoTexts::tr("Звонки"), 1},
                                         {TInfoTexts::tr("Сообщения\nвход"), 1},
                                         {TInfoTexts::tr("\nисход"), 1},
                                         {TInfoTexts::tr("Удален.\nподключ."), 1},
                                         {TInfoTexts::tr("Обращения\nсоздано"), 1},
                                         {TInfoTexts::tr("\nзавершено"), 1}});
    layout->addWidget(FIncidentHeads);
    layout->addWidget(FIncidents, 1);
    layout->addWidget(FStatisticHeads);
    layout->addWidget(FStatistics, 1);
    // Both list buttons show the cached list while it is fresh; only the refresh button forces a
    // new request for the chosen dates.
    connect(incidents, &QPushButton::clicked, this, &TFrame_Statistics::ShowIncidents);
    connect(statistics, &QPushButton::clicked, this, [this] { ShowStatistics(false); });
    connect(FRefresh, &QPushButton::clicked, this, [this] { ShowStatistics(true); });
    connect(FIncidents, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { ShowIncidentDetail(FIncidents->row(item)); });
    connect(FIncidents, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ShowIncidentDetail(FIncidents->row(item)); });

    auto* detailPage = new QVBoxLayout(DetailPage());
    auto* back = new QPushButton(QStringLiteral("←"), DetailPage());
    back->setAccessibleName(TInfoTexts::tr("Назад"));
    connect(back, &QPushButton::clicked, this, [this] { SetPage(infoList); });
    detailPage->addWidget(back, 0, Qt::AlignLeft);
    // The incident scrolls as a whole; its text boxes are as tall as their texts.
    FDetailScroll = new QScrollArea(DetailPage());
    FDetailScroll->setObjectName(QStringLiteral("vela_incident_scroll"));
    // A resizable widget takes the viewport width, the width the growing text boxes fit their
    // heights to; with no horizontal bar the content never grows sideways.
    FDetailScroll->setWidgetResizable(true);
    FDetailScroll->setFrameShape(QFrame::NoFrame);
    FDetailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vela_incident"));
    auto* detail = new QVBoxLayout(content);
    FDetail = content;
    for (const char* name :
         {"Subject", "Number", "ServiceName", "AuthorFIO", "Date", "ObjectName", "PerformerFIO", "Status"}) {
        auto* label = new TElidedLabel(QString(), content);
        label->setObjectName(QLatin1String(name));
        // An ignored width lets TElidedLabel cut a long value with an ellipsis instead of widening
        // the page.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        detail->addWidget(label);
    }
    detail->addWidget(new QLabel(TInfoTexts::tr("Вопрос"), content));
    FQuestion = new TGrowingTextBox(content);
    FQuestion->setAccessibleName(TInfoTexts::tr("Вопрос"));
    detail->addWidget(FQuestion);
    detail->addWidget(new QLabel(TInfoTexts::tr("Ответ"), content));
    FSolution = new TGrowingTextBox(content);
    FSolution->setAccessibleName(TInfoTexts::tr("Ответ"));
    detail->addWidget(FSolution);
    detail->addStretch();
    FDetailScroll->setWidget(content);
    detailPage->addWidget(FDetailScroll, 1);
}

QLabel* TFrame_Statistics::DetailLabel(const QString& name) const {
    // Finds a label by an object name given in the constructor's loop; any other name yields null.
    return FDetail->findChild<QLabel*>(name);
}

void TFrame_Statistics::ShowList() {
    // The list page always opens on the incidents.
    ShowIncidents();
}

void TFrame_Statistics::ShowIncidents() {
    FRange->hide();
    FStatistics->hide();
    FStatisticHeads->hide();
    FIncidentHeads->show();
    FIncidents->show();
    // Within the lifetime the list is kept; the widgets are still switched, so returning from
    // statistics shows the incidents.
    if (!Stale(FIncidentsLoaded)) return;
    FIncidents->clear();
    auto response = FPort->Incidents();
    FIncidentsLoaded = Now();
    // The rows are kept so ShowIncidentDetail can read fields the list does not show, such as the
    // question and the answer.
    FIncidentRows = response.Rows(QStringLiteral("IncidentsOnUser"));
    for (const core::TResponseRow& row : FIncidentRows) {
        AddRow(FIncidents, "vela_item_incident", 25,
               {{"date", DateText(row.value(QStringLiteral("Date"))), 1},
                {"text", row.value(QStringLiteral("Subject")), 4},
                {"status", row.value(QStringLiteral("State")), 1},
                {"number", row.value(QStringLiteral("Number")), 1}});
    }
    FitColumns(FIncidentHeads, FIncidents);
}

void TFrame_Statistics::ShowStatistics(bool force) {
    FRange->show();
    FIncidents->hide();
    FIncidentHeads->hide();
    FStatisticHeads->show();
    FStatistics->show();
    // Changing the dates alone reloads nothing within the lifetime; only force, from the refresh
    // button, does.
    if (!force && !Stale(FStatisticsLoaded)) return;
    FStatistics->clear();
    // Both ends are sent as midnight at the start of their day, e.g. 01.05 00:00 and 15.05 00:00.
    auto response = FPort->Statistics(FFrom->date().startOfDay(), FTo->date().startOfDay());
    FStatisticsLoaded = Now();
    for (const core::TResponseRow& row : response.Rows(QStringLiteral("StatisticsOnUser"))) {
        bool ok = false;
        double seconds = row.value(QStringLiteral("CallsDuration")).toDouble(&ok);
        // A missing or non-numeric duration shows as zero seconds.
        if (!ok) seconds = 0;
        AddRow(FStatistics, "vela_item_statisticitem", 25,
               {{"name", row.value(QStringLiteral("ObjectName")), 4},
                {"callsduration", DurationText(seconds), 1},
                {"callscount", row.value(QStringLiteral("CallsCount")), 1},
                {"messagesincount", row.value(QStringLiteral("MessagesCountIn")), 1},
                {"messagesoutcount", row.value(QStringLiteral("MessagesCountOut")), 1},
                {"remotecount", row.value(QStringLiteral("RemoteCount")), 1},
                {"incidentscreatecount", row.value(QStringLiteral("IncidentsCreateCount")), 1},
                {"incidentscompleatedcount", row.value(QStringLiteral("IncidentsCloseCount")), 1}});
    }
    FitColumns(FStatisticHeads, FStatistics);
}

void TFrame_Statistics::ShowIncidentDetail(int index) {
    // An index outside the stored rows, such as -1 for no item, is ignored.
    if (index < 0 || size_t(index) >= FIncidentRows.size()) return;
    const core::TResponseRow& row = FIncidentRows[size_t(index)];
    // The label is looked up by name on each set; every name used below is one the constructor
    // created.
    auto set = [this](const char* name, const QString& text) {
        DetailLabel(QLatin1String(name))->setText(text);
    };
    set("Subject", row.value(QStringLiteral("Subject")));
    set("Number", QStringLiteral("#") + row.value(QStringLiteral("Number")));
    set("ServiceName", TInfoTexts::tr("Услуга: ") + row.value(QStringLiteral("ServiceName")));
    set("AuthorFIO", TInfoTexts::tr("Инициатор: ") + row.value(QStringLiteral("AuthorFIO")));
    set("Date", DateText(row.value(QStringLiteral("Date"))));
    set("ObjectName", TInfoTexts::tr("Объект: ") + row.value(QStringLiteral("ObjectName")));
    set("PerformerFIO", TInfoTexts::tr("Исполнитель: ") + row.value(QStringLiteral("PerformerFIO")));
    set("Status", row.value(QStringLiteral("State")));
    FQuestion->setPlainText(row.value(QStringLiteral("Question")));
    FSolution->setPlainText(row.value(QStringLiteral("Solution")));
    HideHint();
    SetPage(infoDetail);
    FDetailScroll->verticalScrollBar()->setValue(0);  // a new incident opens at its start
}

}  // namespace vela::ui
