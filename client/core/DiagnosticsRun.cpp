// The diagnostics window's checks on the session.
#include "client/core/DiagnosticsRun.h"

#include "client/chat/JabberSettings.h"
#include "client/core/SessionController.h"
#include "client/core/SessionState.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/voice/PhoneLines.h"
#include "common/BaseLog.h"

namespace vela::core {

TDiagnosticsRun PrepareDiagnostics(const QString& dataUrl, int timeoutMs) {
    const auto& var = Var();
    TDiagnosticsRun run;
    run.session = {var._UserAuthorized,     var._CallsAvailable,
                   var._ChatAvailable,      voice::_LastSIPResultMsg,
                   voice::_LastSIPError,    chat::_JabberError,
                   chat::_JabberAuthResult, Client ? Client->CallQualityText() : QString()};
    TProbeTargets& t = run.targets;
    t.chatHost = var._JabberSettings.Host;
    t.chatPort = var._JabberSettings.Port;
    t.chatDomain = var._JabberSettings.JIDDomain.isEmpty() ? t.chatHost : var._JabberSettings.JIDDomain;
    SplitHostPort(var._SIPSettings.Server, 5060, t.sipHost, t.sipPort);
    SplitHostPort(var._UserSettings.FtpServer, 21, t.ftpHost, t.ftpPort);
    t.ftpUser = var._UserSettings.FtpUser;
    t.ftpPassword = var._UserSettings.FtpPassword;
    if (!var._UserSettings.VNCserver.trimmed().isEmpty())
        SplitHostPort(var._UserSettings.VNCserver, 5900, t.relayHost, t.relayPort);
    try {
        auto exchange = std::dynamic_pointer_cast<store::TORMExchange>(store::ORMExchange());
        if (!exchange) exchange = store::CreateORMExchange();
        run.ping = std::make_shared<TServerPing>(*exchange, dataUrl, timeoutMs);
    } catch (const std::exception& e) {
        _Log(QStringLiteral("Diagnostics"),
             QStringLiteral("no test request: ") + QString::fromUtf8(e.what()));
    }
    return run;
}

TProbeResults RunProbes(const TProbeTargets& t, std::shared_ptr<TServerPing> ping, int timeout,
                        const QString& notSetUp, const QString& noExchange) {
    TProbeResults p;
    p.data = ping ? ping->Run() : TProbeResult{false, noExchange, 0};
    ping.reset();
    p.chat = t.chatHost.isEmpty() ? TProbeResult{false, notSetUp, 0}
                                  : ProbeChatServer(t.chatHost, t.chatPort, t.chatDomain, timeout);
    p.sip = t.sipHost.isEmpty() ? TProbeResult{false, notSetUp, 0}
                                : ProbeSipRegistrar(t.sipHost, t.sipPort, timeout);
    p.ftpTried = !t.ftpUser.isEmpty() && !t.ftpHost.isEmpty();
    if (p.ftpTried) p.ftp = ProbeFtp(t.ftpHost, t.ftpPort, t.ftpUser, t.ftpPassword, timeout);
    p.relayTried = t.relayPort > 0 && !t.relayHost.isEmpty();
    if (p.relayTried) p.relay = ProbeTcp(t.relayHost, t.relayPort, timeout);
    return p;
}

void NoteDataServiceReached(bool reached) {
    Session().Edit()->_ServerAvailable = reached;
    if (reached && !Var()._UserAuthorized && !Var()._UserIsEmpty && Client) {
        try {
            Client->UnLogin();
        } catch (const std::exception& e) {
            _Log(QStringLiteral("Diagnostics"), QStringLiteral("sign-out: ") + QString::fromUtf8(e.what()));
        }
    }
}

}  // namespace vela::core
