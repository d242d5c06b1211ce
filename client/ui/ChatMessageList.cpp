// The chat page's message list: adding, fitting, marking and the history by period.
#include "client/ui/ChatFrame.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>

#include <algorithm>

#include "client/core/ChatFileTransfer.h"
#include "client/core/JabberCmd.h"
#include "client/core/ResponseRows.h"
#include "client/ui/ChatShared.h"
#include "client/ui/HistoryTexts.h"
#include "client/ui/PagesText.h"

namespace vela::ui {

using namespace chat;

namespace {

// The name column is never wider than this share of the list.
constexpr double kMaxContactShare = 0.3;

// The login a chat address stands for: its node, in lower case.
QString SenderLogin(const QString& jid) {
    // The resource after '/' and the host after '@' are cut off: "User@host/desk" gives "user".
    return jid.section(QLatin1Char('/'), 0, 0).section(QLatin1Char('@'), 0, 0).toLower();
}

}  // namespace

// Builds the frame first. Rows with no message widget are skipped.
QList<TListBoxItemCall*> TFrame_Jabber::Items() {
    EnsureBuilt();
    QList<TListBoxItemCall*> items;
    for (int i = 0; i < ListBox_History->count(); ++i)
        if (auto* w = qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(ListBox_History->item(i))))
            items << w;
    return items;
}

// The cap is 30% of the viewport but never below the minimum: a 500 px viewport caps the column at
// 150. Items are only resized when the fitted width changes.
void TFrame_Jabber::FitContactColumn() {
    if (!FBuilt) return;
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

// The row's height is fitted to the viewport width at the moment it is added. The file button
// opens the local copy when it exists and otherwise fetches the file. The folder button opens the
// files folder.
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
    connect(item, &TListBoxItemCall::CancelClicked, this,
            [this](TListBoxItemCall* it) { CancelTransferOf(it); });
    TimerScrollEnd.start();
}

// Removes the first row showing this item and frees the row. The item itself is deleted later.
// Nothing happens when the item is not in the list.
void TFrame_Jabber::RemoveItem(TListBoxItemCall* item) {
    for (int i = 0; i < ListBox_History->count(); ++i) {
        if (ListBox_History->itemWidget(ListBox_History->item(i)) == item) {
            delete ListBox_History->takeItem(i);
            item->deleteLater();
            return;
        }
    }
}

// The column is fitted first, because each item's height depends on the width left for its text.
void TFrame_Jabber::RefitItems() {
    if (!FBuilt) return;
    FitContactColumn();
    const int width = ListBox_History->viewport()->width();
    for (int i = 0; i < ListBox_History->count(); ++i) {
        QListWidgetItem* row = ListBox_History->item(i);
        if (auto* item = qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(row)))
            row->setSizeHint(QSize(width, item->FittedHeight(width)));
    }
}

// Names are remembered only from incoming typed messages, files and screenshots. When such a
// message arrives without a name, the remembered name for its login is used.
TChatRow TFrame_Jabber::ComposeRow(bool bIn, int msgType, const QString& fromJid, const QDateTime& time,
                                   const QString& text, const QString& fromId, const QString& fromFio,
                                   const QString& fallbackJid) {
    // A live message carries its sender's address alone; the name the stored and waiting rows gave
    // the same login is shown for it too. The service's notices carry its own name, not the sender's.
    const QString login = SenderLogin(fallbackJid);
    const bool written = msgType == hmtMsg || msgType == hmtFile || msgType == hmScreenShot;
    if (bIn && written && !fromFio.isEmpty() && !login.isEmpty()) FNamesByLogin.insert(login, fromFio);
    const QString fio = fromFio.isEmpty() && bIn ? FNamesByLogin.value(login) : fromFio;
    const QString name = ShownAuthorName(MessageAuthorName(fio, fallbackJid, FPort->Operator()));
    TChatRow row;
    row.MsgType = msgType;
    row.Incoming = bIn;
    if (msgType == hmtMsg || msgType == hmtFile || msgType == hmScreenShot) row.UserJID = fallbackJid;
    row.AuthorID = fromId.isEmpty() ? fromJid : fromId;
    QString shown = text;
    QString code;
    // An assignment notice "code|text" is split at the first bar. Without a bar, the whole text
    // becomes the code, and the shown text is a name; the name column is then hidden.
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
            row.ShowContact = false;
        }
    }
    // Only non-typed kinds pass through ShownRowText; typed text is shown as written.
    if (msgType != hmtMsg && msgType != hmtFile && msgType != hmScreenShot) {
        shown = ShownRowText(shown, false);
        code = ShownRowText(code, false);
    }
    row.Text = shown;
    row.Code = code;
    // For files, the raw text is the file name, kept apart from the possibly reworded text.
    if (msgType == hmtFile) row.FileName = text;
    // An invalid time is replaced by now.
    row.Time = MessageTimeText(time.isValid() ? time : Now(), Now());
    row.Contact = bIn ? name : TChatTexts::tr("Я");
    return row;
}

// The whole list is refitted only when the new name is wider than the current column. The waiting
// mark goes on after the item is in the list.
TListBoxItemCall* TFrame_Jabber::AddRowItem(const TChatRow& row) {
    auto* item = new TListBoxItemCall(row.MsgType);
    item->Incoming = row.Incoming;
    item->UserJID = row.UserJID;
    item->AuthorID = row.AuthorID;
    item->SetText(row.Text);
    if (row.MsgType == hmtConnectedMsg) item->SetCode(row.Code);
    if (row.MsgType == hmtFile) item->SetFileName(row.FileName, FPort->FilesDir());
    item->SetTime(row.Time);
    if (row.ShowContact) item->SetContact(row.Contact, row.Incoming);
    AddItem(item);
    if (item->ContactTextWidth() > FContactWidth) RefitItems();
    if (row.WaitingId != 0) MarkWaiting(item, row.WaitingId);
    return item;
}

// Before the frame is built, rows are kept in arrival order for EnsureBuilt to draw.
void TFrame_Jabber::AppendRow(const TChatRow& row) {
    if (FBuilt)
        AddRowItem(row);
    else
        FRows.push_back(row);
}

// Resetting the column width lets the next items fit it afresh. The list may not exist yet.
void TFrame_Jabber::ClearRows() {
    FRows.clear();
    FContactWidth = 0;
    if (ListBox_History != nullptr) ListBox_History->clear();
}

// The answer is stored even when it is empty. Because of that, a login is asked about at most
// once, and only while signed in.
void TFrame_Jabber::AddMsgToForm(bool bIn, int msgType, const QString& fromJid, const QDateTime& time,
                                 const QString& text, const QString& fromId, const QString& fromFio,
                                 const QString& fallbackJid) {
    // A sender no stored or waiting row has named yet is asked of the service, once.
    const QString login = SenderLogin(fallbackJid);
    if (bIn && fromFio.isEmpty() && !login.isEmpty() && !FNamesByLogin.contains(login) && FPort->SignedIn())
        FNamesByLogin.insert(login, FPort->UserNameByLogin(login));
    AppendRow(ComposeRow(bIn, msgType, fromJid, time, text, fromId, fromFio, fallbackJid));
}

// The real time is saved on the item so MarkDelivered can put it back.
void TFrame_Jabber::MarkWaiting(TListBoxItemCall* item, quint64 id) {
    item->setProperty("sent_time", item->TimeLabel()->text());
    item->SetTime(TChatTexts::tr("ожидает"));
    item->TimeLabel()->setToolTip(TChatTexts::tr("Сообщение ещё не передано серверу чата"));
    FWaiting.insert(id, item);
}

// Before the frame is built, the newest own kept row carries the id; afterwards, the list is
// searched from the bottom. With no own message, the id is dropped.
void TFrame_Jabber::MarkLastSentWaiting(quint64 id) {
    if (!FBuilt) {
        const auto own =
            std::find_if(FRows.rbegin(), FRows.rend(), [](const TChatRow& r) { return !r.Incoming; });
        if (own != FRows.rend()) own->WaitingId = id;
        return;
    }
    for (int row = ListBox_History->count() - 1; row >= 0; --row) {
        auto* item = qobject_cast<TListBoxItemCall*>(ListBox_History->itemWidget(ListBox_History->item(row)));
        if (!item || item->Incoming) continue;
        MarkWaiting(item, id);
        return;
    }
}

// Kept rows lose their mark too, so they are drawn without it. The last 64 delivered items are
// remembered for late bounces, and the oldest is dropped first.
void TFrame_Jabber::MarkDelivered(quint64 id) {
    for (TChatRow& row : FRows)
        if (row.WaitingId == id) row.WaitingId = 0;
    const QPointer<TListBoxItemCall> item = FWaiting.take(id);
    if (!item) return;
    item->SetTime(item->property("sent_time").toString());
    item->TimeLabel()->setToolTip(QString());
    constexpr qsizetype kDeliveredKept = 64;  // as many as the chat keeps for late bounces
    FDelivered.append({id, item});
    if (FDelivered.size() > kDeliveredKept) FDelivered.removeFirst();
}

// A bounced message that was already delivered moves back to waiting, unless its item is gone. An
// id never seen is ignored.
void TFrame_Jabber::MarkNotDelivered(quint64 id) {
    // A bounce may come after the server took the message: the row waits again until it is delivered.
    for (qsizetype i = 0; i < FDelivered.size(); ++i) {
        if (FDelivered[i].first != id) continue;
        if (FDelivered[i].second) FWaiting.insert(id, FDelivered[i].second);
        FDelivered.removeAt(i);
        break;
    }
    const QPointer<TListBoxItemCall> item = FWaiting.value(id);
    if (!item) return;  // not shown yet: it stays "waiting" until delivered
    item->SetTime(TChatTexts::tr("не дошло"));
    item->TimeLabel()->setToolTip(
        TChatTexts::tr("Сообщение не доставлено: получатель недоступен. Оно будет отправлено ещё раз"));
}

// A missing or non-numeric type counts as a plain message. A stored row is incoming when its
// author is not the user. A waiting row is incoming when its sender differs from the user's login,
// ignoring case.
std::vector<TChatRow> TFrame_Jabber::ComposeHistory(const core::TResponseRows& response) {
    std::vector<TChatRow> rows;
    const core::TPagesUser user = FPort->User();
    auto type = [](const core::TResponseRow& row, const char* field) {
        bool ok = false;
        const int value = row.value(QLatin1String(field)).toInt(&ok);
        return ok ? value : int(hmtMsg);
    };
    const bool operatorView = FPort->IsOperator();
    // The service's rows read in the consultant's words on her side; what somebody typed never changes.
    const auto worded = [operatorView](int kind, const QString& text) {
        return operatorView && kind != hmtMsg ? OperatorWording(text) : text;
    };
    const TKnownNames known{user.Id, user.FIO, FPort->OperatorId(), FPort->Operator().OperatorName,
                            operatorView};
    for (const core::TResponseRow& row : response.Rows(QStringLiteral("HistoryOnDays"))) {
        const QString author = row.value(QStringLiteral("AuthorID"));
        const QString text = row.value(QStringLiteral("Text"));
        rows.push_back(
            ComposeRow(author != user.Id, type(row, "MessageType"), author,
                       core::ResponseDate(row.value("Date")), worded(type(row, "MessageType"), text), author,
                       HistoryAuthorName(row.value(QStringLiteral("AuthorFIO")), author, known), author));
    }
    // Waiting messages carry their sender's login alone: those the client cannot name itself are
    // named by the service, in one question for all of them.
    const std::vector<core::TResponseRow> waiting = response.Rows(QStringLiteral("TmpMessages"));
    // Unknown sender ids are gathered without duplicates, so the service is asked once for all of
    // them, or not at all when every sender is known.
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
        // A waiting message is kept as it was sent: a command in it shows its text only.
        rows.push_back(ComposeRow(
            from.compare(user.Login, Qt::CaseInsensitive) != 0, type(row, "MessageType"), fromId,
            core::ResponseDate(row.value("MsgDate")),
            worded(type(row, "MessageType"), core::ParseJabberCmd(row.value(QStringLiteral("MsgText"))).Text),
            fromId, HistoryAuthorName(names.value(fromId), fromId, known), from));
    }
    return rows;
}

// Replaces the shown rows with the response's stored rows, then its waiting ones.
void TFrame_Jabber::ShowHistoryOnDays(const core::TResponseRows& response) {
    const std::vector<TChatRow> rows = ComposeHistory(response);
    ClearRows();
    for (const TChatRow& row : rows)
        AppendRow(row);
}

// The chosen period's label becomes plain text, and the others stay links.
void TFrame_Jabber::ShowHistory(int days) {
    ClearRows();
    auto response = FPort->History(days);
    ShowHistoryOnDays(response);
    StyleLabels(days, false);
}

// A consultant sees the messages the port returns for consultants, with every period label a link.
// Everyone else sees the last 7 days.
void TFrame_Jabber::ViewMessages() {
    ClearRows();
    if (FPort->IsOperator()) {
        auto response = FPort->MessagesForOperator();
        ShowHistoryOnDays(response);
        StyleLabels(0, true);
        return;
    }
    ShowHistory(7);
}

}  // namespace vela::ui
