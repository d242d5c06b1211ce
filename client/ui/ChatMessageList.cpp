// The chat page's message list: adding, fitting, marking and the history by period.
#include "client/ui/ChatFrame.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>

#include <algorithm>

#include "client/core/ChatFileTransfer.h"
#include "client/core/ResponseRows.h"
#include "client/ui/ChatShared.h"
#include "client/ui/HistoryTexts.h"
#include "client/ui/PagesText.h"

namespace vela::ui {

using namespace chat;

namespace {

// The name column is never wider than this share of the list.
constexpr double kMaxContactShare = 0.3;

}  // namespace

QList<TListBoxItemCall*> TFrame_Jabber::Items() const {
    QList<TListBoxItemCall*> items;
    for (int i = 0; i < ListBox_History->count(); ++i)
        if (auto* w = qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(ListBox_History->item(i))))
            items << w;
    return items;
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
    QString name = ShownAuthorName(MessageAuthorName(fromFio, fallbackJid, FPort->Operator()));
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
            // The notice names the consultant it announces when it comes from him; the consultant's
            // own copy names himself (his "other side" is the customer it went to).
            const core::TAuthorNames op = FPort->Operator();
            const bool fromOperator =
                bIn && !op.OperatorName.isEmpty() && !op.OperatorJid.isEmpty() &&
                fromJid.section(QLatin1Char('/'), 0, 0).compare(op.OperatorJid, Qt::CaseInsensitive) == 0;
            code = text;
            const QString self = FPort->User().FIO;
            shown = !bIn && !self.isEmpty() ? self : fromOperator ? op.OperatorName : name;
            showContact = false;
        }
    }
    if (msgType != hmtMsg && msgType != hmtFile && msgType != hmScreenShot) {
        shown = ShownRowText(shown, false);
        code = ShownRowText(code, false);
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

void TFrame_Jabber::ShowHistoryOnDays(const core::TResponseRows& response) {
    ListBox_History->clear();
    FContactWidth = 0;
    const core::TPagesUser user = FPort->User();
    auto type = [](const core::TResponseRow& row, const char* field) {
        bool ok = false;
        const int value = row.value(QLatin1String(field)).toInt(&ok);
        return ok ? value : int(hmtMsg);
    };
    const bool operatorView = FPort->IsOperator();
    const TKnownNames known{user.Id, user.FIO, FPort->OperatorId(), FPort->Operator().OperatorName,
                            operatorView};
    for (const core::TResponseRow& row : response.Rows(QStringLiteral("HistoryOnDays"))) {
        const QString author = row.value(QStringLiteral("AuthorID"));
        const QString text = row.value(QStringLiteral("Text"));
        AddMsgToForm(author != user.Id, type(row, "MessageType"), author,
                     core::ResponseDate(row.value("Date")), operatorView ? OperatorWording(text) : text,
                     author, HistoryAuthorName(row.value(QStringLiteral("AuthorFIO")), author, known),
                     author);
    }
    // Waiting messages carry their sender's login alone: those the client cannot name itself are
    // named by the service, in one question for all of them.
    const std::vector<core::TResponseRow> waiting = response.Rows(QStringLiteral("TmpMessages"));
    QStringList strangers;
    for (const core::TResponseRow& row : waiting) {
        const QString fromId = row.value(QStringLiteral("MsgFromID"));
        if (!fromId.isEmpty() && KnownName(fromId, known).isEmpty() && !strangers.contains(fromId))
            strangers << fromId;
    }
    const QHash<QString, QString> names =
        strangers.isEmpty() ? QHash<QString, QString>() : FPort->UserNames(strangers);
    for (const core::TResponseRow& row : waiting) {
        const QString from = row.value(QStringLiteral("MsgFrom"));
        const QString fromId = row.value(QStringLiteral("MsgFromID"));
        AddMsgToForm(from.compare(user.Login, Qt::CaseInsensitive) != 0, type(row, "MessageType"), fromId,
                     core::ResponseDate(row.value("MsgDate")), row.value(QStringLiteral("MsgText")), fromId,
                     HistoryAuthorName(names.value(fromId), fromId, known), from);
    }
}

void TFrame_Jabber::ShowHistory(int days) {
    QLabel* clicked = nullptr;
    for (QLabel* label : FPeriodLabels)
        if (label->property("days").toInt() == days) clicked = label;
    ListBox_History->clear();
    FContactWidth = 0;
    auto response = FPort->History(days);
    ShowHistoryOnDays(response);
    StyleLabels(clicked, false);
}

void TFrame_Jabber::ViewMessages() {
    ListBox_History->clear();
    FContactWidth = 0;
    if (FPort->IsOperator()) {
        auto response = FPort->MessagesForOperator();
        ShowHistoryOnDays(response);
        StyleLabels(nullptr, true);
        return;
    }
    ShowHistory(7);
}

}  // namespace vela::ui
