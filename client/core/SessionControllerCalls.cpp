// TClient: placing, answering, dropping and holding calls, folding the phone's reports into the
// current call, and the call messages of the history.
#include <QTimer>

#include "client/core/CallFailure.h"
#include "client/core/ClientError.h"
#include "client/core/ServerCommands.h"
#include "client/core/SessionController.h"
#include "client/voice/PhoneLines.h"
#include "common/BaseLog.h"

namespace vela::core {

namespace {

QString Duration(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString TClient::SelectedNumber(QString& text) const {
    text.clear();
    if (!Var()._TmpPhoneNumber.isEmpty()) {
        text = QStringLiteral("Звоним на линию продаж");
        return Var()._TmpPhoneNumber;
    }
    if (!Var()._PersonalPhoneNumber.isEmpty()) {
        // A consultant's personal number is the customer she serves.
        text = IsOperator() ? QStringLiteral("Звоним клиенту") : QStringLiteral("Звоним консультанту");
        return Var()._PersonalPhoneNumber;
    }
    return Var()._PhoneNumberCommon;
}

bool TClient::OwnCallConnecting() const {
    return Var()._UserSettings.UsesSIP() && FSip && FSip->OwnCallConnecting();
}

void TClient::CallMakeOrAnswer() {
    if (OwnCallConnecting()) return;  // nothing to answer, and our call is not placed twice
    QString text;
    const QString number = SelectedNumber(text);
    if (!Var()._UserSettings.UsesSIP()) {
        if (number.isEmpty()) return;
        FCommands->MakeCall(number);
    } else if (FSip->GetCallsCount(true, true) > 0 && FSip->GetLineActiveIndex() >= 0 &&
               FSip->LineIsPresent(FSip->GetLineActiveIndex())) {
        FSip->CallAnswer();
        text.clear();
    } else {
        if (number.isEmpty()) return;
        FSip->CallMake(number);
    }
    SendServiceMsgToHistory(text, hmtCall, true);
}

void TClient::CallMakeOnSipcommonsale() {
    Session().Edit()->_TmpPhoneNumber = Var()._PhoneNumberCommonSale;
    try {
        if (_ITivainterface) _ITivainterface->ITiva_AnswerCall();
    } catch (...) {
        Session().Edit()->_TmpPhoneNumber.clear();
        throw;
    }
    Session().Edit()->_TmpPhoneNumber.clear();
}

void TClient::CallDrop() {
    if (Var()._UserSettings.UsesSIP())
        FSip->CallDrop();
    else
        FCommands->DropCall(Var()._Call.hCall);
}

void TClient::CallHoldUnHold() {
    FSip->HoldUnHold();
}

void TClient::ITiva_AnswerCall() {
    CallMakeOrAnswer();
}

void TClient::ITiva_DropCall() {
    CallDrop();
}

void TClient::ITiva_HoldUnholdCall() {
    CallHoldUnHold();
}

void TClient::ITiva_CallInfo2(const TCallData& ACallData) {
    QString message;
    QString failedText;  // why our call did not come about
    bool owner = true;
    bool writeIncoming = false;
    {
        auto s = Session().Edit();
        TCallDataCurrent& call = s->_Call;
        s->_CallState = ACallData.State;
        // A second report that the call ended (the phone may send it while the first one's history
        // row is being sent) ends no call: it writes nothing.
        const bool repeatedEnd = call.IsEmpty() && ACallData.State == cisNone;
        if (call.IsEmpty()) {
            call.Clear();
            call.BeginTime = QDateTime::currentDateTime();
        }
        call.hCall = ACallData.hCall;
        call.InboundCall = IsOutboundReport(ACallData) ? 0 : 1;
        call.PhoneNumber = ContactPhone(ACallData);
        call.ContactName = ContactName(ACallData);
        call.State = ACallData.State;
        call.SipLastStatus = ACallData.SipLastStatus;
        if (call.IsIncoming() && !call._IncomingProcessed) {
            call._IncomingProcessed = true;
            writeIncoming = true;
        }
        if (call.IsConnected() && call._AnswerTime.isNull()) call._AnswerTime = QDateTime::currentDateTime();
        if (ACallData.State == cisNone && !repeatedEnd) {
            owner = call.IsOutbound();
            if (!call._AnswerTime.isNull())
                message = QStringLiteral("Звонок завершен. Продолжительность звонка ") +
                          Duration(call._AnswerTime.secsTo(QDateTime::currentDateTime()));
            else if (call.IsInbound())
                message = QStringLiteral("Пропущенный звонок");
            else if (const QString failure = CallFailureText(call.SipLastStatus); !failure.isEmpty())
                message = failedText = failure;
            else
                message = QStringLiteral("Звонок завершен");
        }
    }
    // The call rings on the other side of the service: the customer's consultant or the consultant's
    // customer.
    if (writeIncoming)
        SendServiceMsgToHistory(
            IsOperator() ? QStringLiteral("Звонит клиент") : QStringLiteral("Звонит консультант"), hmtCall,
            Var()._Call.IsOutbound());
    if (!message.isEmpty()) SendServiceMsgToHistory(message, hmtCall, owner);
    // Whatever page the window shows (the services page places calls too), the caller learns why;
    // the box waits until the phone's report has been handled.
    if (!failedText.isEmpty() && FHost)
        QTimer::singleShot(0, this, [this, failedText] {
            if (FHost) FHost->ShowMessage(QStringLiteral("Звонок"), failedText);
        });
    DoUpdateStatus();
}

void TClient::SendServiceMsgToHistory(const QString& AText, int AMessageType, bool bOwnerMsg) {
    if (AText.isEmpty() || !Var()._UserAuthorized) return;
    const QString userID = Var()._UserSettings.UserID;
    const QString personal = Var()._PersonalUserID;
    const QString author = bOwnerMsg ? userID : personal;
    const QString performer = bOwnerMsg ? personal : userID;
    const QString shownName = bOwnerMsg ? QStringLiteral("Я") : Var()._PersonalUserFIO;
    // Shown at once: writing to the server waits with the events running, and a call that fails at
    // once would otherwise show its end before this row.
    emit OnJabberMsgPrepared(!bOwnerMsg, AMessageType, QString(), shownName, author, AText);
    WriteHistory(author, performer, AMessageType, AText);
}

}  // namespace vela::core
