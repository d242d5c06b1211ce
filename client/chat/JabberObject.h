// TJabberObject (uJabberObject): the chat connection as the client sees it. Reads the settings, signs in,
// keeps the connection alive every 15 s, reconnects every 5 s after a loss until Disconnect (a refused
// password is not tried again until the next Connect),
// tracks who is online, logs what is sent and received and reports messages and sign-in to its owner.
#pragma once

#include "client/chat/JabberSettings.h"
#include "client/chat/XmppClient.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace vela::chat {

class TJabberObject : public TWrenJabberClient {
public:
    // (incoming, sender bare JID, text, resource)
    using TOnJabberMsg = std::function<void(bool, const QString&, const QString&, const QString&)>;
    using TOnJabberRegistered = std::function<void(TJabberObject*, bool)>;

    TJabberObject();
    ~TJabberObject() override;

    void Connect();
    // Ends the chat for good (sign-out): the messages still waiting are dropped, and said so.
    void Disconnect();
    // Ends the chat as the program exits: every message the server has not acknowledged is handed
    // back (and logged), to be kept for the next sign-in, whatever state the link is in; each keeps its
    // stanza id, so that a copy that did arrive is known as one.
    std::vector<TWaitingMessage> DisconnectKeepingUnsent();
    void SetAutoConnect(bool flag);
    bool AutoConnect() const { return FAutoConnect; }
    void SetOnJabberMsg(TOnJabberMsg callback) { FOnJabberMsg = std::move(callback); }
    void SetOnJabberRegistered(TOnJabberRegistered callback) { FOnJabberRegistered = std::move(callback); }
    // The user's messages (by number) that Disconnect dropped before the server had them.
    void SetOnJabberMessagesDropped(std::function<void(const std::vector<uint64_t>&)> callback) {
        FOnJabberMessagesDropped = std::move(callback);
    }
    void ReadValues();
    void DoJabberMsg(bool incoming, const QString& sender, const QString& text, const QString& resource);
    void DoJabberRegistered(bool flag);
    void _Log(const QString& text);

    // The name kept in OnLine for a JID: the bare JID's part before "@".
    static QString ContactName(const QString& jid);

    QTimer TimerKeepAlive;                   // 15,000 ms, running from construction
    QTimer TimerReconnect;                   // 5,000 ms, running between failed sign-in attempts
    QTimer TimerSignIn;                      // 30,000 ms, single shot: the deadline of one attempt
    QStringList OnLine;                      // sorted names of contacts that are online, no duplicates
    TJabberSettings PersonalJabberSettings;  // used instead of _JabberSettings when not empty

private:
    void OnTimerKeepAlive();
    void OnTimerReconnect();
    void OnTimerSignIn();
    void SetReconnectEnabled(bool enabled);
    void DropConnection();  // the link goes, the session and the waiting messages stay
    const TJabberSettings& ActiveSettings() const;

    void _Connect();
    void _DisConnect();
    void _Error(TErrorType type, const QString& message);
    void _OnJabberLogin();
    void _OnJabberNotAuthorized();
    void _OnJabberNoMechanism(const QStringList& offered);
    void _OnJabberSentMessage(const QString& type, const QString& from, const QString& body);
    void _OnJabberUserPresence(const QString& jid);
    void _OnJabberUserOffline(const QString& jid);
    void _PacketParse(const QByteArray& data, bool incoming);

    TOnJabberMsg FOnJabberMsg;
    TOnJabberRegistered FOnJabberRegistered;
    std::function<void(const std::vector<uint64_t>&)> FOnJabberMessagesDropped;
    bool FAutoConnect = false;
    bool FRegistered = false;  // this object's own signed-in flag (mirrored into _ChatAvailable)
    // The owner has been told "signed out" for the current loss or failed attempt; it is told once.
    bool FSignedOutRaised = true;
    QHash<QString, QSet<QString>> FOnlineJIDs;  // contact name (lower case) -> full JIDs online
};

inline const char* const kJabberStatusText = "Готов к общению";
inline const int kKeepAliveInterval = 15000;
inline const int kReconnectInterval = 5000;
inline const int kSignInTimeout = 30000;
inline const int kLoggedPacketBytes = 4096;  // of a longer packet the log keeps the start
inline const char* const kErrSignInTimeout = "Вход не завершён вовремя";
inline const char* const kAuthNoMechanism = "no-supported-mechanism";
inline const char* const kMessagesDropped = "Сообщения не отправлены (чат недоступен): ";
inline const char* const kMessagesKept = "Сообщения не отправлены, сохранены до следующего входа: ";
inline const char* const kErrRefusedNoRetry =
    "Сервер чата отклонил имя или пароль; повторных попыток не будет до нового входа в программу";

}  // namespace vela::chat
