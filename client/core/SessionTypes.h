// SessionTypes: the types the session controller shares with the phone — the current-call record,
// remote-control states and the per-user parameters the server hands out after sign-in — besides
// the kinds it shares with the windows (SharedKinds.h).
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "client/core/SharedKinds.h"
#include "client/voice/PhoneTypes.h"

namespace vela::core {

// Call-information state codes (the State of TCallData and TCallDataCurrent).
enum TCallInfoState : int {
    cisOther = -1,  // any other phone state
    cisNone = 0,    // no call: idle or ended
    cisCalling = 1,
    cisAlerting = 5,  // an outgoing call connecting or an incoming call ringing
    cisConnected = 8,
    cisHeld = 10,
};

// One call-information report from the phone (the phone object's own record).
using TCallData = vela::voice::TCallData;

// Derived values of a report.
inline bool IsOutboundReport(const TCallData& d) {
    return d.Origin == 1;
}
inline QString ContactPhone(const TCallData& d) {
    return IsOutboundReport(d) ? d.CalledId : d.CallerID;
}
inline QString ContactName(const TCallData& d) {
    return IsOutboundReport(d) ? d.CalledInfoName : d.CallerInfoName;
}

// The current call as the client tracks it (the process-wide _Call).
struct TCallDataCurrent {
    uint32_t hCall = 0;
    int InboundCall = 0;  // 0 outbound, 1 inbound
    QString PhoneNumber;
    QString ContactName;
    int State = cisNone;
    QDateTime BeginTime;  // first report of this call
    int SipLastStatus = 0;
    bool _IncomingProcessed = false;  // the incoming-call message was written
    QDateTime _AnswerTime;            // first seen connected; null until then

    void Clear() { *this = TCallDataCurrent(); }
    bool IsEmpty() const { return State == cisNone; }
    bool IsInbound() const { return InboundCall > 0; }
    bool IsOutbound() const { return !IsInbound(); }
    bool IsIncoming() const { return InboundCall == 1 && State == cisAlerting; }
    bool IsCalling() const { return State == cisCalling; }
    bool IsConnected() const { return State == cisConnected; }
    bool IsError() const { return SipLastStatus >= 400; }
    bool operator==(const TCallDataCurrent&) const = default;
};

// Remote-control session states.
enum TRemoteControlState : int {
    rc_None = 0,
    rc_ClientReady = 1,
    rc_OperatorReady = 2,
    rc_Connected = 3,
    rc_Canceled = 4,
};

// Per-user parameters kept in _UserSettings (not the UserSettings table's entity class).
struct TUserSettings {
    QString UserID;
    QString UserLogin;
    QString LineName;  // set: calls go through the service's telephony, not the built-in phone
    QString FtpServer;
    QString FtpUser;
    QString FtpPassword;
    QString VNCserver;
    int64_t RemoteControl_Id = 0;
    QString RemoteControl_Code;

    bool UsesSIP() const { return LineName.isEmpty(); }
    bool operator==(const TUserSettings&) const = default;
};

// The remote-control id derived from the phone user name: its decimal value (0 when it is not a
// number) XOR 69 767 107.
int64_t RemoteControlIdOf(const QString& sipUser);

}  // namespace vela::core
