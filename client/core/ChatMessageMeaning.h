// ChatMessageMeaning: what one chat message says, read without acting on it: the row the chat shows
// (type, author, text) and the command the controller is to carry out, if any. No I/O, no state.
#pragma once

#include <QString>

#include <cstdint>
#include <variant>

#include "client/core/JabberCmd.h"
#include "client/core/SharedKinds.h"

namespace vela::core {

struct TChatMessageInput {
    bool In = false;             // received; false: sent by this user
    QString From;                // the sender (received) or the recipient (sent)
    QString Text;                // the body as it came
    bool SenderTrusted = false;  // a received command's sender may give it
    QString OwnName;             // how this user's own plain messages are signed
};

// A received "error" command: the controller raises its text.
struct TChatErrorCommand {
    QString ErrorText;
};
// A received "paramsforcontact": the consultant who now serves the user.
struct TChatConsultantCommand {
    QString PhoneNumber;
    QString JabberNumber;
    QString UserID;
    QString UserFIO;
    QString UserLogin;
};
// A received "callinfo": the call the service's telephony reports.
struct TChatCallInfoCommand {
    uint32_t hCall = 0;
    int InboundCall = 0;
    QString PhoneNumber;
    QString ContactName;
    int State = 0;
};
// A received "remotecontroluserready": the customer waits for the operator's viewer.
struct TChatRemoteControlReadyCommand {};
// A received "remotecontrolcancel": the other side ended the request before a session came of it.
struct TChatRemoteControlCancelCommand {};

using TChatCommand =
    std::variant<std::monostate, TChatErrorCommand, TChatConsultantCommand, TChatCallInfoCommand,
                 TChatRemoteControlReadyCommand, TChatRemoteControlCancelCommand>;

struct TChatMessageMeaning {
    int MsgType = hmtMsg;  // the kind of the row shown (THistoryMsgType)
    QString FromJID;
    QString FromFIO;
    QString FromID;
    QString Text;
    // A command from a sender who may not give it: its display text is shown as that sender's plain
    // message and nothing is done; the word tells what was asked (the controller may note it).
    bool UntrustedCommand = false;
    TJabberCmdWord UntrustedWord = jcwNone;
    TChatCommand Command;
};

TChatMessageMeaning ReadChatMessage(const TChatMessageInput& message);

}  // namespace vela::core
