// XmppClient: TWrenJabberClient, a compact XMPP client over one TCP connection (optionally through an HTTP
// proxy, with STARTTLS where offered): sign-in by SCRAM (bound to the TLS channel where possible), DIGEST-MD5
// or PLAIN inside TLS, bind, session, roster, presence, one-to-one chat messages and the version and
// service-discovery answers, and stream management (XEP-0198) where the server offers it: acknowledged
// stanzas, the session taken back after a lost link, and the user's messages kept until the server has
// them. Every operation and handler runs on the main thread.
#pragma once

#include "client/chat/CustomSocket.h"
#include "client/chat/JabberTypes.h"
#include "client/chat/PacketAssembler.h"
#include "client/chat/SaslSignIn.h"
#include "client/chat/StreamManagement.h"
#include "client/chat/XmlTree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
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

// A message of the user that the server does not have yet.
struct TWaitingMessage {
    uint64_t Id = 0;
    QString To;
    QString Body;
    QString StanzaId;  // the id the stanza carries, kept when it is sent again
    // The number of its latest sending (0: not sent yet); only an acknowledgement of that sending counts,
    // never a late one of an earlier sending the server bounced.
    uint64_t SendSerial = 0;
    // The server bounced it: not delivered, and it waits for its recipient to come online (or for the
    // next session) before it goes again.
    bool Held = false;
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
    // Queues a message of the user and returns its number. It goes out at once when signed in, else as
    // soon as the chat is back; FOnJabberMessageAcked tells when the server has it. stanzaId: the id it
    // carried when it was sent before (kept from an earlier run); empty for a new message.
    uint64_t SendMessage(const QString& to, const QString& body, const QString& stanzaId = {});
    // The id a new message's stanza gets: unique to this client object and this run.
    QString NewStanzaId();
    // The user's messages the server does not have yet (written while signed out, or not acknowledged).
    std::vector<uint64_t> WaitingMessages() const;
    const std::vector<TWaitingMessage>& Waiting() const { return FWaiting; }
    // Ends the stream the orderly way when signed in (what we handled acknowledged, then the end tag), so
    // that the server closes the session instead of keeping it for a resumption; waits briefly for it to
    // go out.
    void CloseStream();
    // Forgets the stream-management session and the waiting messages (the user signs out or quits);
    // returns the numbers of the messages dropped.
    std::vector<uint64_t> EndSession();
    // This sign-in took the earlier session back (the server kept what was in flight).
    bool Resumed() const { return FResumed; }
    // A session the server would take back after a lost link.
    bool CanResume() const { return FSm.CanResume(); }
    const TStreamManagement& StreamManagement() const { return FSm; }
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
    // The SASL exchange of this connection; its mechanism is the one chosen here.
    const TSaslSignIn& Sasl() const { return FSasl; }
    const QString& SaslMechanism() const { return FSasl.Mechanism(); }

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
    QString jbLastErrorStr;
    QString jbFullJID;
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
    // The server has the user's message of this number.
    std::function<void(TWrenJabberClient*, uint64_t)> FOnJabberMessageAcked;
    // The server bounced the user's message of this number (condition: why): it was not delivered and
    // is kept to be sent again.
    std::function<void(TWrenJabberClient*, uint64_t, const QString&)> FOnJabberMessageBounced;

protected:
    void RaiseError(TErrorType type, const QString& message);  // FOnError; a protocol error is kept too

private:
    void DropSocket();
    void HandlePacket(const QByteArray& packet);
    bool SignIn(const TXmlNode& element);
    bool OnChallenge(const TXmlNode& element);
    bool OnSuccess(const TXmlNode& element);
    bool OnFeatures(const TXmlNode& element);
    // Carries out one step of the SASL exchange; false when the element was refused.
    bool ApplySaslStep(const TSaslStep& step);
    void FailAuthentication(const QString& reason);
    void EndStream();
    void Dispatch(size_t from);
    bool OnSmElement(const TXmlNode& element);  // a stream-management element; false for anything else
    void SessionStarted();                      // bound anew: enable stream management, send what waits
    void SessionResumed(const TSmElement& resumed);
    void SendWaitingMessage(uint64_t id);
    // A bounce of one of the user's messages (by its stanza id): true when it was one.
    bool HoldBounced(const QString& stanzaId, const QString& from, const QString& condition);
    void SendHeldTo(const QString& jid);  // the recipient came online: its held messages go again
    void RequestAck();                    // asks the server to acknowledge what we sent
    void Confirm(const std::vector<uint64_t>& messages);
    // The server's count of our stanzas; false when it cannot be true and the stream was closed.
    bool Acknowledged(uint32_t h);
    void OnAfterSaslFeatures(const TXmlNode& element);
    QString WantedFullJID() const;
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
    bool FStreamSeen = false;    // a stream header has been received by this client object
    TSaslSignIn FSasl;           // the sign-in exchange of this connection
    bool FTls = false;           // the stream runs inside TLS
    TChannelBindings FBindings;  // what this TLS connection can bind a SCRAM exchange to
    bool FTlsStarted = false;    // starttls has been sent on this connection
    uint64_t FGeneration = 0;    // changes with every Connect/Disconnect: stale packets stop there
    bool FHeard = false;         // bytes arrived since the last keep-alive tick
    bool FPingPending = false;   // a liveness ping went out and nothing has been heard since
    uint32_t FPingCount = 0;

    TStreamManagement FSm;
    bool FSmOffered = false;     // this stream's features offer stream management
    bool FBindDeferred = false;  // the bind waits for the features: a session may be taken back instead
    bool FResuming = false;      // <resume/> is out on this connection
    bool FResumed = false;       // the current session was taken back
    QString FSmJid;              // the account and resource of the session that may be taken back
    uint64_t FLastMessageId = 0;
    QString FStanzaIdPrefix;       // random, drawn with the first message
    uint64_t FSendingMessage = 0;  // the sending being written out (for the acknowledgement queue)
    uint64_t FLastSendSerial = 0;
    std::vector<TWaitingMessage> FWaiting;
    std::deque<TWaitingMessage> FRecentlyAcked;  // a bounce may come after the acknowledgement
};

inline const char* const kErrEmptyId = "Пустое ID";
inline const char* const kErrIqError = "id type error";
inline const char* const kErrBadPacket = "Неверный формат пакета: ";
inline const char* const kErrPacketTooLong = "Слишком длинный пакет";
inline const char* const kErrNoMechanism =
    "Сервер не предлагает поддерживаемого способа входа (SCRAM-SHA-256, SCRAM-SHA-1, DIGEST-MD5); "
    "предлагает: ";
inline const char* const kErrTlsRequired = "Сервер не предлагает TLS, а без него вход запрещён настройкой";
inline const char* const kErrNoAnswer = "Сервер не отвечает";
inline const char* const kErrMessageBounce = "Сообщение не доставлено: ";
inline const char* const kErrAckTooHigh = "Сервер подтвердил больше сообщений, чем было отправлено: ";
inline const char* const kAckPingPrefix = "vela_ack_";
inline const int kCloseStreamWaitMs = 500;
inline const char* const kErrHttpProxyMode =
    "Режим HTTP-прокси без CONNECT не поддерживается: укажите прокси с CONNECT (HTTPS)";

}  // namespace vela::chat
