// TWrenJabberClient: a compact XMPP client over one TCP connection (optionally through an HTTP proxy, with
// STARTTLS where offered): sign-in by SCRAM (bound to the TLS channel where possible), DIGEST-MD5 or PLAIN
// inside TLS, bind, session, roster, presence, one-to-one chat messages and the version and
// service-discovery answers. Every operation and handler runs on the main thread.
#pragma once

#include "client/chat/CustomSocket.h"
#include "client/chat/JabberTypes.h"
#include "client/chat/PacketAssembler.h"
#include "client/chat/Scram.h"
#include "client/chat/XmlTree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace vela::chat {

struct TProxyOptions {
    bool FAuth = false;
    bool FResolve = true;
    uint16_t FPort = 8080;
    QString FPassword;
    QString FHost;
    QString FUser;
};

class TWrenJabberClient {
public:
    TWrenJabberClient();
    virtual ~TWrenJabberClient();
    TWrenJabberClient(const TWrenJabberClient&) = delete;
    TWrenJabberClient& operator=(const TWrenJabberClient&) = delete;

    void Connect();     // a new socket of the proxy kind; the old one is dropped without a stream end
    void Disconnect();  // drops the socket, tjsDisconnect, FOnDisconnect
    bool IsConnected() const;
    bool IsLoggedIn() const { return IsConnected() && JStatus == tjsConnect; }
    void StartLogged();  // opens the stream; the owner calls it on "connected"
    void SendMessage(const QString& to, const QString& body);
    void SendKeepAlive();
    // The owner's keep-alive tick: sends the keep-alive, and a ping when nothing was heard since the last
    // tick. When a ping has gone unanswered for a whole tick the server is taken for dead: the connection
    // is dropped (error, then disconnect) and false is returned.
    bool CheckAlive();
    // A connection attempt is under way or stands (the socket is working).
    bool IsConnecting() const;
    // The stream runs inside TLS.
    bool TlsActive() const { return FTls; }
    // The TLS version and cipher of the stream, for the log; empty outside TLS.
    QString TlsDescription() const { return FTls && FSocket ? FSocket->TlsDescription() : QString(); }
    void SetJIDPriority(uint8_t value);
    void SetJIDStatus(const QString& text);
    void JIDSubscribe(const QString& jid);
    void SendStr(const QString& text);
    void SendData(const QByteArray& bytes);

    // The receive path of one socket read (also what tests and the fuzz target drive directly).
    void ProcessReceived(const QByteArray& bytes);
    // Blocks until the dropped sockets' threads have ended (shutdown and tests).
    void WaitForSockets();

    const TRostersCollections& Rosters() const { return FRosters; }

    // Settings.
    QString FHost;
    uint16_t FPort = 5222;
    TProxyType FProxyType = P_NONE;
    TProxyOptions FProxy;
    QString FJIDNode;
    QString FJIDDomain;
    QString FJIDResource;
    QString FJIDPassword;
    uint8_t FJIDPriority = 0;
    QString FJIDStatus;
    TShow FJIDShow = tsONLINE;
    bool FRequireTls = false;  // refuse to sign in where the server offers no TLS (else: TLS when offered)
    QString FExtraCAFile;      // PEM file trusted besides the system's store for the server's certificate

    // Session state.
    TJabberStatus JStatus = tjsDisconnect;
    QString jbID;
    QByteArray jbNonce;
    QByteArray jbCNonce;
    QString jbLastErrorStr;
    QString jbFullJID;
    QString jbMechanism;      // the sign-in mechanism chosen on this connection
    QByteArray PacketStr;     // the packet being handled
    QByteArray BufPacketStr;  // message packets without an end tag (kept, never read)
    bool IsSASL = false;
    bool isMessageDiv = false;
    bool isSendAuthInitiation = false;

    // The random source of the client nonce (replaceable so that a test can pin it).
    std::function<quint32()> FRandom;
    // The SCRAM client nonce (24 characters from FRandom unless a test pins it).
    std::function<QByteArray()> FScramNonce;

    // Events: each optional, first argument the client.
    std::function<void(TWrenJabberClient*, TErrorType, const QString&)> FOnError;
    std::function<void(TWrenJabberClient*)> FOnConnect;
    std::function<void(TWrenJabberClient*, const QString&, int, const QByteArray&, int, bool)> FOnPacketParse;
    std::function<void(TWrenJabberClient*)> FOnDisconnect;
    std::function<void(TWrenJabberClient*, const QString&)> FOnSocketThreadException;
    std::function<void(TWrenJabberClient*, const QString&, const QString&, const QString&)>
        FOnJabberSentMessage;
    std::function<void(TWrenJabberClient*, const QString&, bool&)> FOnJabberSubscribe;
    std::function<void(TWrenJabberClient*, const QString&)> FOnJabberSubscribed;
    std::function<void(TWrenJabberClient*, const QString&, bool&)> FOnJabberUnsubscribed;
    std::function<void(TWrenJabberClient*)> FOnJabberLogin;
    std::function<void(TWrenJabberClient*)> FOnJabberNotAuthorized;
    std::function<void(TWrenJabberClient*, const QString&)> FOnJabberUserOffline;
    std::function<void(TWrenJabberClient*, const QString&)> FOnJabberUserOnline;  // never raised
    std::function<void(TWrenJabberClient*, const QString&)> FOnJabberUserPresence;
    std::function<void(TWrenJabberClient*, const QString&, TShow)> FOnJabberChangeShow;
    std::function<void(TWrenJabberClient*, const QString&, const QString&)> FOnJabberChangeStatus;
    std::function<void(TWrenJabberClient*)> FOnJabberRosterListLoaded;
    std::function<void(TWrenJabberClient*)> FOnJabberRosterListUpdate;
    std::function<void(TWrenJabberClient*, const QString&)> FOnJabberRosterDelete;
    std::function<void(TWrenJabberClient*, const QString&)> FOnJabberRosterAddOrUpdate;
    // The server offers no sign-in mechanism this client speaks (argument: the ones it does offer).
    std::function<void(TWrenJabberClient*, const QStringList&)> FOnJabberNoMechanism;

protected:
    void RaiseError(TErrorType type, const QString& message);  // FOnError; a protocol error is kept too

private:
    void DropSocket();
    void HandlePacket(const QByteArray& packet);
    bool SignIn(const TXmlNode& element);
    bool OnChallenge(const TXmlNode& element);
    bool OnSuccess(const TXmlNode& element);
    bool OnFeatures(const TXmlNode& element);
    bool OnScramChallenge(const QByteArray& decoded);
    void FailAuthentication(const QString& reason);
    void EndStream();
    bool CheckRspauth(const QByteArray& decoded);
    void Dispatch();
    void ToMessage(const TXmlNode& element);
    void ToPresence(const TXmlNode& element);
    void ToIQ(const TXmlNode& element);
    // A roster push from the account's own server (only it may push): applied, then acknowledged.
    void ApplyRosterPush(const TXmlNode& query, const QString& from, const QString& id);
    QString OwnBareJID() const;

    // Socket events, only from the current socket.
    void SocketConnect(TEventSocket* sender);
    void SocketDisconnect(TEventSocket* sender);
    void SocketError(TEventSocket* sender, TErrorType type, const QString& message);
    void SocketReceive(TEventSocket* sender, const QByteArray& data);
    void SocketThreadException(TCustomSocket* sender, const QString& message);
    void SocketTlsReady(TEventSocket* sender);

    std::shared_ptr<TEventSocket> FSocket;
    std::vector<std::shared_ptr<TEventSocket>> FDropped;  // sockets told to stop, kept to wait for them
    TRostersCollections FRosters;
    TPacketAssembler FAssembler;
    bool FStreamSeen = false;              // a stream header has been received by this client object
    bool FRspauthOk = false;               // the server proved that it knows the password
    std::unique_ptr<TScramClient> FScram;  // the SCRAM exchange under way, if that is the mechanism
    bool FScramAnswered = false;           // the final message with the proof has gone out
    bool FTls = false;                     // the stream runs inside TLS
    TChannelBindings FBindings;            // what this TLS connection can bind a SCRAM exchange to
    bool FTlsStarted = false;              // starttls has been sent on this connection
    uint64_t FGeneration = 0;              // changes with every Connect/Disconnect: stale packets stop there
    bool FHeard = false;                   // bytes arrived since the last keep-alive tick
    bool FPingPending = false;             // a liveness ping went out and nothing has been heard since
    uint32_t FPingCount = 0;
};

inline const char* const kErrEmptyId = "Пустое ID";
inline const char* const kErrEmptyChallenge = "Пустое значение Challenge";
inline const char* const kErrIqError = "id type error";
inline const char* const kErrBadPacket = "Неверный формат пакета: ";
inline const char* const kErrPacketTooLong = "Слишком длинный пакет";
inline const char* const kErrRspauth = "Сервер не подтвердил пароль (rspauth)";
inline const char* const kErrNoMechanism =
    "Сервер не предлагает поддерживаемого способа входа (SCRAM-SHA-256, SCRAM-SHA-1, DIGEST-MD5); "
    "предлагает: ";
inline const char* const kErrTlsRequired = "Сервер не предлагает TLS, а без него вход запрещён настройкой";
inline const char* const kErrScram = "Сервер не подтвердил пароль (SCRAM): ";
inline const char* const kErrSaslPrep = "Имя или пароль содержат недопустимый символ: ";
inline const char* const kErrNoAnswer = "Сервер не отвечает";
inline const char* const kErrMessageBounce = "Сообщение не доставлено: ";
inline const char* const kErrHttpProxyMode =
    "Режим HTTP-прокси без CONNECT не поддерживается: укажите прокси с CONNECT (HTTPS)";

}  // namespace vela::chat
