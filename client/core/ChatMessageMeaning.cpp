// ReadChatMessage: plain text is shown as it came; a command shows its display text under the author it
// names, and only a received one from a trusted sender asks the controller to act.
#include "client/core/ChatMessageMeaning.h"

#include "client/core/JabberCmd.h"

namespace vela::core {

namespace {

const char kServiceAuthor[] = "Вела";

TChatMessageMeaning PlainMessage(const TChatMessageInput& message) {
    TChatMessageMeaning meaning;
    meaning.Text = message.Text;
    if (message.In)
        meaning.FromJID = message.From;
    else
        meaning.FromFIO = message.OwnName;
    return meaning;
}

void TakeNamedAuthor(const TJabberCmd& cmd, TChatMessageMeaning& meaning) {
    meaning.FromJID = cmd.Value(QStringLiteral("fromJID"));
    meaning.FromFIO = cmd.Value(QStringLiteral("fromFIO"));
    meaning.FromID = cmd.Value(QStringLiteral("fromID"));
}

void TakeServiceAuthor(const TChatMessageInput& message, TChatMessageMeaning& meaning) {
    meaning.FromJID = message.From;
    meaning.FromFIO = QString::fromUtf8(kServiceAuthor);
}

TChatConsultantCommand ConsultantOf(const TJabberCmd& cmd) {
    return {cmd.Value(QStringLiteral("sipoperator")), cmd.Value(QStringLiteral("jabberoperator")),
            cmd.Value(QStringLiteral("operatorid")), cmd.Value(QStringLiteral("operatorname")),
            cmd.Value(QStringLiteral("operatorlogin"))};
}

TChatCallInfoCommand CallInfoOf(const TJabberCmd& cmd) {
    TChatCallInfoCommand call;
    call.hCall = static_cast<uint32_t>(cmd.Value(QStringLiteral("hcall")).trimmed().toUInt());
    call.InboundCall = ReadCmdInt(cmd.Value(QStringLiteral("inboundcall")));
    call.PhoneNumber = cmd.Value(QStringLiteral("phonenumber"));
    call.ContactName = cmd.Value(QStringLiteral("contactname"));
    call.State = ReadCmdInt(cmd.Value(QStringLiteral("state")));
    return call;
}

}  // namespace

TChatMessageMeaning ReadChatMessage(const TChatMessageInput& message) {
    const TJabberCmd cmd = ParseJabberCmd(message.Text);
    if (!cmd.IsCommand) return PlainMessage(message);
    if (message.In && !message.SenderTrusted) {
        // The command list is machine talk, never chat text; what the sender wrote after it is his.
        TChatMessageMeaning meaning = PlainMessage(message);
        meaning.Text = cmd.Text;
        meaning.UntrustedCommand = true;
        meaning.UntrustedWord = JabberCmdWordOf(cmd.Word());
        return meaning;
    }
    TChatMessageMeaning meaning;
    meaning.Text = cmd.Text;
    switch (JabberCmdWordOf(cmd.Word())) {
        case jcwError:
            if (message.In) meaning.Command = TChatErrorCommand{cmd.Value(QStringLiteral("errortext"))};
            break;
        case jcwRedirect:
            TakeNamedAuthor(cmd, meaning);
            break;
        case jcwFile:
            meaning.MsgType = hmtFile;
            TakeNamedAuthor(cmd, meaning);  // fromID: whose folder on the server holds the file
            break;
        case jcwOperatorsBusy:
            meaning.MsgType = hmtServiceMsg;
            TakeServiceAuthor(message, meaning);
            break;
        case jcwParamsForContact:
            // A command the consultant sends is shown to him; only its recipient takes its values.
            if (message.In) meaning.Command = ConsultantOf(cmd);
            meaning.MsgType = hmtConnectedMsg;
            TakeServiceAuthor(message, meaning);
            break;
        case jcwCallInfo:
            if (message.In) meaning.Command = CallInfoOf(cmd);
            break;
        case jcwRemoteControlUserReady:
            meaning.MsgType = hmtServiceMsg;
            if (message.In) meaning.Command = TChatRemoteControlReadyCommand{};
            break;
        case jcwRemoteControlOperatorReady:
            meaning.MsgType = hmtServiceMsg;
            break;
        case jcwRemoteControlCancel:
            meaning.MsgType = hmtServiceMsg;
            if (message.In) meaning.Command = TChatRemoteControlCancelCommand{};
            break;
        case jcwNone:
            break;
    }
    return meaning;
}

}  // namespace vela::core
