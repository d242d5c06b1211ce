// TJabberObject: settings, reconnection, keep-alive, online list and the chat log.
#include "client/chat/JabberObject.h"

#include "common/BaseLog.h"

#include <algorithm>
#include <exception>

namespace vela::chat {

TJabberSettings _JabberSettings;
bool _ChatAvailable = false;
QString _JabberError;
QString _JabberAuthResult;

TJabberObject::TJabberObject() {
    TimerKeepAlive.setInterval(kKeepAliveInterval);
    TimerReconnect.setInterval(kReconnectInterval);
    TimerSignIn.setInterval(kSignInTimeout);
    TimerSignIn.setSingleShot(true);
    QObject::connect(&TimerKeepAlive, &QTimer::timeout, [this] { OnTimerKeepAlive(); });
    QObject::connect(&TimerReconnect, &QTimer::timeout, [this] { OnTimerReconnect(); });
    QObject::connect(&TimerSignIn, &QTimer::timeout, [this] { OnTimerSignIn(); });
    TimerKeepAlive.start();

    PersonalJabberSettings.Clear();
    FHost.clear();
    FPort = 5222;
    FProxyType = P_NONE;
    FProxy.FPort = 8080;
    FJIDResource = QStringLiteral("Тестовый пользователь");
    FJIDPriority = 5;
    FJIDStatus = QString::fromUtf8(kJabberStatusText);

    FOnConnect = [this](TWrenJabberClient*) { _Connect(); };
    FOnDisconnect = [this](TWrenJabberClient*) { _DisConnect(); };
    FOnError = [this](TWrenJabberClient*, TErrorType type, const QString& m) { _Error(type, m); };
    FOnJabberLogin = [this](TWrenJabberClient*) { _OnJabberLogin(); };
    FOnJabberNotAuthorized = [this](TWrenJabberClient*) { _OnJabberNotAuthorized(); };
    FOnJabberNoMechanism = [this](TWrenJabberClient*, const QStringList& offered) {
        _OnJabberNoMechanism(offered);
    };
    FOnJabberSentMessage = [this](TWrenJabberClient*, const QString& type, const QString& from,
                                  const QString& body) { _OnJabberSentMessage(type, from, body); };
    FOnJabberUserPresence = [this](TWrenJabberClient*, const QString& jid) { _OnJabberUserPresence(jid); };
    FOnJabberUserOffline = [this](TWrenJabberClient*, const QString& jid) { _OnJabberUserOffline(jid); };
    FOnJabberSubscribe = [this](TWrenJabberClient*, const QString&, bool&) { _Log("_OnJabberSubscribe"); };
    FOnJabberUnsubscribed = [this](TWrenJabberClient*, const QString&, bool&) {
        _Log("_OnJabberUnsubscribed");
    };
    FOnJabberChangeShow = [this](TWrenJabberClient*, const QString&, TShow) { _Log("_OnJabberChangeShow"); };
    FOnJabberChangeStatus = [this](TWrenJabberClient*, const QString&, const QString&) {
        _Log("_OnJabberChangeStatus");
    };
    FOnJabberRosterListLoaded = [this](TWrenJabberClient*) { _Log("_OnJabberRosterListLoaded"); };
    FOnJabberRosterListUpdate = [this](TWrenJabberClient*) { _Log("_OnJabberRosterListUpdate"); };
    FOnPacketParse = [this](TWrenJabberClient*, const QString&, int, const QByteArray& data, int, bool in) {
        _PacketParse(data, in);
    };
}

TJabberObject::~TJabberObject() {
    // The owner is being torn down too: it hears nothing from the final disconnect.
    FOnJabberMsg = nullptr;
    FOnJabberRegistered = nullptr;
    FOnJabberMessagesDropped = nullptr;
    Disconnect();
    TimerKeepAlive.stop();
    TimerReconnect.stop();
    TimerSignIn.stop();
}

void TJabberObject::_Log(const QString& text) {
    WriteLog(QStringLiteral("Jabber"), text);
}

void TJabberObject::Connect() {
    _JabberAuthResult.clear();
    _JabberError.clear();
    WriteLog(QStringLiteral("Jabber"), QStringLiteral("Connect {"), 1);
    DropConnection();
    ReadValues();
    SetAutoConnect(true);
    TWrenJabberClient::Connect();
    if (FProxyType == P_HTTP) {
        SetAutoConnect(false);  // the setting can never work: no point in trying again
    } else if (IsConnecting()) {
        // The attempt runs to its own end (signed in, refused, lost, or the deadline); the reconnect
        // timer waits for that instead of cutting a slow sign-in short.
        TimerReconnect.stop();
        TimerSignIn.start();
    }
    WriteLog(QStringLiteral("Jabber"), QStringLiteral("}"), -1);
}

void TJabberObject::Disconnect() {
    CloseStream();
    DropConnection();
    const std::vector<uint64_t> dropped = EndSession();
    if (dropped.empty()) return;
    _Log(QString::fromUtf8(kMessagesDropped) + QString::number(dropped.size()));
    if (auto cb = FOnJabberMessagesDropped) cb(dropped);
}

std::vector<TWaitingMessage> TJabberObject::DisconnectKeepingUnsent() {
    // Whatever the server has not acknowledged, whether the link is down, signed in or dead without
    // anyone having noticed: a copy it did get is known by its id at the other end.
    const std::vector<TWaitingMessage> unsent = Waiting();
    CloseStream();
    DropConnection();
    EndSession();
    if (!unsent.empty()) _Log(QString::fromUtf8(kMessagesKept) + QString::number(unsent.size()));
    return unsent;
}

void TJabberObject::DropConnection() {
    WriteLog(QStringLiteral("Jabber"), QStringLiteral("Disconnect {"), 1);
    SetAutoConnect(false);
    TimerSignIn.stop();
    TWrenJabberClient::Disconnect();
    WriteLog(QStringLiteral("Jabber"), QStringLiteral("}"), -1);
}

void TJabberObject::SetAutoConnect(bool flag) {
    FAutoConnect = flag;
    if (flag) FSignedOutRaised = false;  // the failure of the attempt now starting is news to the owner
    SetReconnectEnabled(flag);
}

void TJabberObject::SetReconnectEnabled(bool enabled) {
    if (!enabled)
        TimerReconnect.stop();
    else if (!TimerReconnect.isActive())
        TimerReconnect.start();
}

const TJabberSettings& TJabberObject::ActiveSettings() const {
    return PersonalJabberSettings.IsEmpty() ? _JabberSettings : PersonalJabberSettings;
}

void TJabberObject::ReadValues() {
    const TJabberSettings& s = ActiveSettings();
    FHost = s.Host;
    FPort = s.Port;
    FProxyType = s.ProxyType;
    FProxy.FHost = s.ProxyHost;
    FProxy.FPort = s.ProxyPort;
    FProxy.FAuth = s.ProxyAuth;
    FProxy.FUser = s.ProxyUser;
    FProxy.FPassword = s.ProxyPassword;
    FProxy.FResolve = true;
    FJIDNode = s.JIDNode;
    FJIDDomain = s.JIDDomain;
    FJIDResource = s.JIDResource;
    FJIDPassword = s.JIDPassword;
    FRequireTls = s.RequireTls;
    FExtraCAFile = s.ExtraCAFile.isEmpty() ? qEnvironmentVariable(kExtraCAFileEnv) : s.ExtraCAFile;
    FJIDPriority = 5;
    FJIDStatus = QString::fromUtf8(kJabberStatusText);
    // The password is never written out: only a fixed mask shows whether one is set.
    _Log(
        QStringLiteral("Settings: Host=%1; Port=%2; JIDNode=%3; JIDDomain=%4; JIDResource=%5; JIDPassword=%6")
            .arg(FHost)
            .arg(FPort)
            .arg(FJIDNode, FJIDDomain, FJIDResource,
                 FJIDPassword.isEmpty() ? QString() : QStringLiteral("********")));
}

void TJabberObject::DoJabberMsg(bool incoming, const QString& sender, const QString& text,
                                const QString& resource) {
    if (auto cb = FOnJabberMsg) cb(incoming, sender, text, resource);
}

void TJabberObject::DoJabberRegistered(bool flag) {
    FRegistered = flag;
    _ChatAvailable = flag;
    TimerSignIn.stop();
    SetReconnectEnabled(!flag && FAutoConnect);
    if (!flag) {
        // Presence is per session: whoever was online is unknown once ours is gone (a session the server
        // keeps for us brings the changes when it is taken back).
        if (!CanResume()) {
            OnLine.clear();
            FOnlineJIDs.clear();
        }
        if (FSignedOutRaised) return;  // one loss or failed attempt, one report
    }
    FSignedOutRaised = !flag;
    if (auto cb = FOnJabberRegistered) cb(this, flag);
}

QString TJabberObject::ContactName(const QString& jid) {
    const QString bare = jid.section(QLatin1Char('/'), 0, 0);
    const int at = bare.indexOf(QLatin1Char('@'));
    return at < 0 ? bare : bare.left(at);
}

void TJabberObject::OnTimerKeepAlive() {
    if (IsLoggedIn()) CheckAlive();
}

void TJabberObject::OnTimerReconnect() {
    TimerReconnect.stop();
    try {
        Connect();
    } catch (const std::exception& e) {
        _Log(QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what()));
    }
    // An attempt under way ends by itself and starts the timer again if it fails.
    SetReconnectEnabled(!FRegistered && FAutoConnect && !IsConnecting());
}

void TJabberObject::OnTimerSignIn() {
    if (FRegistered || !IsConnecting()) return;
    RaiseError(ERR_PROTOCOL, QString::fromUtf8(kErrSignInTimeout));
    TWrenJabberClient::Disconnect();  // the reconnect timer takes over
}

void TJabberObject::_Connect() {
    _Log(QStringLiteral("Соединение установлено!"));
    StartLogged();
}

void TJabberObject::_DisConnect() {
    _Log(QStringLiteral("Соединение закрыто!"));
    DoJabberRegistered(false);
}

void TJabberObject::_Error(TErrorType type, const QString& message) {
    _JabberError =
        (type == ERR_PROTOCOL ? QStringLiteral("ERR_PROTOCOL. ") : QStringLiteral("ERR_SOCKET. ")) + message;
    _Log(QStringLiteral("Ошибка: ") + message);
    // A socket error ends the connection: count it as a loss so that the reconnect timer runs.
    if (type == ERR_SOCKET) DoJabberRegistered(false);
}

void TJabberObject::_OnJabberLogin() {
    _Log(QStringLiteral("_OnJabberLogin"));
    if (!Resumed()) {  // a new session: the contacts' presence comes afresh
        OnLine.clear();
        FOnlineJIDs.clear();
    }
    DoJabberRegistered(true);
    const TJabberSettings& s = ActiveSettings();
    if (!s.EdTo.isEmpty()) JIDSubscribe(s.GetRemoteJID());
}

void TJabberObject::_OnJabberNotAuthorized() {
    _JabberAuthResult = QStringLiteral("not-authorized");
    _Log(QStringLiteral("_OnJabberNotAuthorized"));
    // The same name and password would be refused again, and servers with lock-out rules count every
    // try: no more attempts until the next Connect (a new sign-in, which also brings new credentials).
    if (FAutoConnect) {
        _JabberError = QStringLiteral("ERR_PROTOCOL. ") + QString::fromUtf8(kErrRefusedNoRetry);
        _Log(QStringLiteral("Ошибка: ") + QString::fromUtf8(kErrRefusedNoRetry));
    }
    FAutoConnect = false;
    TimerSignIn.stop();
    DoJabberRegistered(false);
}

void TJabberObject::_OnJabberNoMechanism(const QStringList& offered) {
    _JabberAuthResult = QString::fromLatin1(kAuthNoMechanism);
    _Log(QStringLiteral("_OnJabberNoMechanism: ") + offered.join(QStringLiteral(", ")));
}

void TJabberObject::_OnJabberSentMessage(const QString& type, const QString& from, const QString& body) {
    const int slash = from.indexOf(QLatin1Char('/'));
    const QString bare = slash < 0 ? from : from.left(slash);
    const QString resource = slash < 0 ? QString() : from.mid(slash + 1);
    _Log(QStringLiteral("Сообщение от: %1 [%2]\r\n%3").arg(type, from, body));
    DoJabberMsg(true, bare, body, resource);
}

void TJabberObject::_OnJabberUserPresence(const QString& jid) {
    _Log(QStringLiteral("_OnJabberUserPresence"));
    const QString name = ContactName(jid);
    FOnlineJIDs[name.toLower()].insert(jid.toLower());
    const auto at = std::lower_bound(
        OnLine.begin(), OnLine.end(), name,
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    if (at != OnLine.end() && at->compare(name, Qt::CaseInsensitive) == 0) return;
    OnLine.insert(at, name);
}

void TJabberObject::_OnJabberUserOffline(const QString& jid) {
    _Log(QStringLiteral("_OnJabberUserOffline"));
    const QString name = ContactName(jid);
    // The contact stays online while another of its resources is; "unavailable" from the bare JID
    // takes all of them.
    auto online = FOnlineJIDs.find(name.toLower());
    if (online != FOnlineJIDs.end()) {
        if (jid.contains(QLatin1Char('/')))
            online->remove(jid.toLower());
        else
            online->removeIf([&jid](const QString& full) {
                return full.section(QLatin1Char('/'), 0, 0) == jid.toLower();
            });
        if (!online->isEmpty()) return;
        FOnlineJIDs.erase(online);
    }
    OnLine.removeIf([&name](const QString& s) { return s.compare(name, Qt::CaseInsensitive) == 0; });
}

namespace {

// A packet as the log shows it: its start only when it is long, so that what peers send cannot
// grow the log by more than a bounded amount per packet (its size is always written in full).
QString ShownPacket(const QByteArray& data, bool utf8) {
    const QByteArray head = data.size() > kLoggedPacketBytes ? data.left(kLoggedPacketBytes) : data;
    QString text = utf8 ? QString::fromUtf8(head) : QString::fromLatin1(head);
    if (head.size() < data.size())
        text += QStringLiteral(" … (ещё %1 байт(а) не записано)").arg(data.size() - head.size());
    return text;
}

}  // namespace

void TJabberObject::_PacketParse(const QByteArray& data, bool incoming) {
    if (incoming) {
        _Log(QStringLiteral("Принят пакет: размер: %1 байт(а)\r\n%2\r\n")
                 .arg(data.size())
                 .arg(ShownPacket(data, true)));
    } else if (data.size() > 3) {
        // PLAIN carries the password itself (only Base64-coded): the log never shows it.
        QByteArray shown = data;
        if (shown.startsWith("<auth ") && shown.contains("mechanism='PLAIN'")) {
            const qsizetype open = shown.indexOf('>') + 1, close = shown.indexOf("</auth>");
            if (open > 0 && close >= open) shown.replace(open, close - open, "********");
        }
        _Log(QStringLiteral("Отправлен пакет: размер: %1 байт(а)\r\n%2\r\n")
                 .arg(data.size())
                 .arg(ShownPacket(shown, false)));
    }
}

}  // namespace vela::chat
