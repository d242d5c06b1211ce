// The XMPP client and the chat object driven by scripted server input, without a socket: every stanza the
// client would send is captured from its packet event.
#include "ChatTestSupport.h"
#include "ScriptedStream.h"
#include "client/chat/DigestMD5.h"
#include "client/chat/JabberObject.h"
#include "client/chat/JabberPackets.h"
#include "client/chat/SocketUtils.h"
#include "client/chat/XmppClient.h"

#include <gtest/gtest.h>

using namespace vela::chat;

namespace {

// An opening stream element with id 's1'. Injected alone, it starts the stream and is never
// closed.
const QByteArray kHeader =
    "<?xml version='1.0'?><stream:stream from='localhost' id='s1' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
// The features of the first stream, offering only DIGEST-MD5, so the client's choice of mechanism
// is fixed.
const QByteArray kFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
    "</mechanisms></stream:features>";
// The features after SASL: resource binding plus an optional session.
const QByteArray kBindFeatures =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><session "
    "xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session></stream:features>";

// The features after SASL when the server offers stream management; the client then either resumes
// or binds.
const QByteArray kSmBindFeatures =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><sm xmlns='urn:xmpp:sm:3'/>"
    "</stream:features>";

// Wraps the text, Base64-coded, in a SASL challenge element.
QByteArray Challenge(const QByteArray& text) {
    return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + EncodeBase64(text) + "</challenge>";
}

// The fixture records each packet the client sends and each event it raises as a string, so a test
// compares whole sequences. SetUp is also called again between rows, but it only reassigns
// credentials, callbacks and status: the client object and its other state carry over.
class ScriptedClient : public ::testing::Test {
protected:
    void SetUp() override {
        client.FJIDNode = "alice";
        client.FJIDDomain = "localhost";
        client.FJIDPassword = "alicepw";
        client.FJIDResource = "res";
        client.FJIDStatus = "ready";
        client.FJIDPriority = 5;
        // A fixed random source makes the client nonce 33 '0' characters, the same value Digest
        // and the expected responses use.
        client.FRandom = [] { return 0u; };  // client nonce: 33 zeros
        // Only outgoing packets are kept, decoded as UTF-8. Incoming ones are checked through the
        // events they cause.
        client.FOnPacketParse = [this](TWrenJabberClient*, const QString&, int, const QByteArray& d, int,
                                       bool in) {
            if (!in) sent.push_back(QString::fromUtf8(d));
        };
        // Protocol errors are tagged "error:" and every other error type "socket:", so a test can
        // tell the two apart.
        client.FOnError = [this](TWrenJabberClient*, TErrorType t, const QString& m) {
            events.push_back(QString(t == ERR_PROTOCOL ? "error:" : "socket:") + m);
        };
        client.FOnDisconnect = [this](TWrenJabberClient*) { events.push_back("disconnect"); };
        client.FOnJabberLogin = [this](TWrenJabberClient*) { events.push_back("login"); };
        client.FOnJabberNotAuthorized = [this](TWrenJabberClient*) { events.push_back("not-authorized"); };
        client.FOnJabberSentMessage = [this](TWrenJabberClient*, const QString& type, const QString& from,
                                             const QString& body) {
            events.push_back("message:" + type + "|" + from + "|" + body);
        };
        client.FOnJabberUserPresence = [this](TWrenJabberClient*, const QString& j) {
            events.push_back("presence:" + j);
        };
        client.FOnJabberUserOffline = [this](TWrenJabberClient*, const QString& j) {
            events.push_back("offline:" + j);
        };
        client.FOnJabberChangeShow = [this](TWrenJabberClient*, const QString&, TShow s) {
            events.push_back("show:" + QString::number(s));
        };
        client.FOnJabberChangeStatus = [this](TWrenJabberClient*, const QString&, const QString& s) {
            events.push_back("status:" + s);
        };
        // The client asks whether to accept a subscription; the answer comes from
        // acceptSubscriptions, which is false unless a test turns it on.
        client.FOnJabberSubscribe = [this](TWrenJabberClient*, const QString& j, bool& accept) {
            events.push_back("subscribe:" + j);
            accept = acceptSubscriptions;
        };
        client.FOnJabberRosterListLoaded = [this](TWrenJabberClient*) { events.push_back("roster-loaded"); };
        client.FOnJabberRosterListUpdate = [this](TWrenJabberClient*) { events.push_back("roster-update"); };
        client.FOnJabberRosterAddOrUpdate = [this](TWrenJabberClient*, const QString& j) {
            events.push_back("roster-set:" + j);
        };
        client.FOnJabberRosterDelete = [this](TWrenJabberClient*, const QString& j) {
            events.push_back("roster-del:" + j);
        };
        // The client starts in the connecting state, as it would just after the socket opens.
        client.JStatus = tjsConnecting;
    }

    // Feeds the bytes as if they had been read from the socket, in one piece.
    void Inject(const QByteArray& bytes) { client.ProcessReceived(bytes); }
    // Returns what has been sent and clears it, so each check sees only the packets since the
    // previous call.
    std::vector<QString> TakeSent() { return std::exchange(sent, {}); }
    std::vector<QString> TakeEvents() { return std::exchange(events, {}); }

    // The inputs to the expected digest: node, domain, password, the server nonce, the 33-zero
    // client nonce from FRandom, and the digest URI built from the domain.
    TDigestInput Digest(const QByteArray& nonce) const {
        return {"alice", "localhost", "alicepw", nonce, QByteArray(33, '0'), "xmpp/localhost"};
    }

    // Runs the whole sign-in up to the first SASL challenge.
    void SignInToChallenge() {
        // Header, then features (the client sends its initiation), then the challenge (the client
        // sends its response). All of it is then discarded.
        Inject(kHeader);
        Inject(kFeatures);
        Inject(Challenge("nonce=\"123\",qop=\"auth\",charset=utf-8,algorithm=md5-sess"));
        TakeSent();
    }

    void SignInFully() {
        SignInToChallenge();
        // The rspauth is computed from the same inputs the client used, so the client accepts it
        // as proof that the server knows the password.
        Inject(Challenge("rspauth=" + DigestRspauthValue(Digest("123"))));
        Inject("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        // After success the server opens a new stream. It arrives in the same read as its bind
        // features.
        Inject(kHeader + kBindFeatures);
        // The bind result comes under 'bund_2' and the session result under 'bind_2'. These are
        // the ids the client waits for: the first yields the full JID, the second completes the
        // login.
        Inject(
            "<iq id='bund_2' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
            "<jid>alice@localhost/res</jid></bind></iq>");
        Inject("<iq type='result' id='bind_2'/>");
        TakeSent();
        TakeEvents();
    }

    // Signs in on a new stream whose server offers stream management, up to the features after SASL:
    // the client then asks to take its session back, or binds.
    void SignInToSmFeatures() {
        // These flags are cleared so the client treats the stream as new and signs in again on the
        // same object, without keeping the earlier SASL state.
        client.IsSASL = false;
        client.isSendAuthInitiation = false;
        client.JStatus = tjsConnecting;
        SignInToChallenge();
        Inject(Challenge("rspauth=" + DigestRspauthValue(Digest("123"))));
        Inject("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        // The stream management features end the sequence here; the test decides what the server
        // answers next.
        Inject(kHeader + kSmBindFeatures);
    }
    // The server's side of a new session (bind, session) with stream management enabled.
    void StartSmSession() {
        Inject(
            "<iq id='bund_2' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
            "<jid>alice@localhost/res</jid></bind></iq>");
        Inject("<iq type='result' id='bind_2'/>");
        // The server enables stream management with resumption allowed, which is what lets a later
        // sign-in send a resume request.
        Inject("<enabled xmlns='urn:xmpp:sm:3' id='sm-1' resume='true'/>");
    }
    // The ids of the message stanzas among what the client sent, in order.
    static std::vector<QString> MessageIds(const std::vector<QString>& packets) {
        // The client writes message ids in double quotes, so only the text between id=" and the
        // next quote is taken.
        std::vector<QString> ids;
        for (const QString& p : packets)
            if (p.startsWith("<message"))
                ids.push_back(QString::fromUtf8(test::Between(p.toUtf8(), "id=\"", "\"")));
        return ids;
    }
    // True when any packet contains the text as a substring.
    static bool Contains(const std::vector<QString>& packets, const QString& part) {
        return std::any_of(packets.begin(), packets.end(),
                           [&](const QString& p) { return p.contains(part); });
    }

    TWrenJabberClient client;
    std::vector<QString> sent;
    std::vector<QString> events;
    bool acceptSubscriptions = false;
};

}  // namespace

TEST_F(ScriptedClient, SignsInWithDigestMd5ThenBindsAndStartsTheSession) {
    // The id attribute of the header becomes jbID. The features have not arrived yet, so nothing
    // is sent.
    Inject(kHeader);  // the header alone: an empty stream element
    EXPECT_EQ(client.jbID, QStringLiteral("s1"));
    EXPECT_TRUE(TakeSent().empty());

    // With DIGEST-MD5 offered, the client's only reply is the initiation of that mechanism.
    Inject(kFeatures);
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_Initiation()});

    Inject(Challenge("nonce=\"123\",qop=\"auth\",charset=utf-8,algorithm=md5-sess"));
    // The expected response is recomputed here from the same credentials, server nonce and 33-zero
    // client nonce the client used.
    const QByteArray expected = GenResponse("alice", "localhost", "alicepw", "123", QByteArray(33, '0'));
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_ResponseChallengeAuth(EncodeBase64(expected))});
    EXPECT_EQ(client.Sasl().CNonce(), QByteArray(33, '0'));

    // A valid rspauth is answered with an empty response, not yet with a sign-in.
    Inject(Challenge("rspauth=" + DigestRspauthValue(Digest("123"))));
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_ResponseChallengeOk()});

    // Success marks the client signed in and opens a new stream to the domain.
    Inject("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    EXPECT_TRUE(client.IsSASL);
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_Welcome("localhost")});

    // Since SASL is already done, these features lead straight to a bind request for the
    // configured resource.
    Inject(kHeader + kBindFeatures);  // second features: no new auth, the bind goes out on the header
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_Bind("res")});

    // The bind result gives the full JID and prompts the session request. The login is not
    // reported yet.
    Inject(
        "<iq id='bund_2' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@localhost/res</jid></bind></iq>");
    EXPECT_EQ(client.jbFullJID, QStringLiteral("alice@localhost/res"));
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_JIDOk()});
    EXPECT_TRUE(TakeEvents().empty());

    // The session result completes the sign-in: status becomes connected, login is reported once,
    // and presence and the roster request go out in that order.
    Inject("<iq type='result' id='bind_2'/>");
    EXPECT_EQ(client.JStatus, tjsConnect);
    EXPECT_EQ(TakeEvents(), std::vector<QString>{"login"});
    // One presence carries show, status and priority: three would each replace the one before.
    EXPECT_EQ(TakeSent(), (std::vector<QString>{Packet_Presence("", "ready", 5),
                                                Packet_GetRosterList("alice@localhost/res")}));
    // With an empty show, the presence element leaves out the show element altogether; with a show
    // given, it comes first.
    EXPECT_EQ(Packet_Presence("", "ready", 5),
              QStringLiteral("<presence><status>ready</status><priority>5</priority></presence>"));
    EXPECT_EQ(
        Packet_Presence("away", "x", 0),
        QStringLiteral("<presence><show>away</show><status>x</status><priority>0</priority></presence>"));
}

TEST_F(ScriptedClient, HeaderAndFeaturesInOneReadAreHandledInOrder) {
    // Both elements in one read: the header must be taken first so the features are handled as
    // part of the stream.
    Inject(kHeader + kFeatures);
    EXPECT_EQ(client.jbID, QStringLiteral("s1"));
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_Initiation()});
}

TEST_F(ScriptedClient, PacketsBeforeTheFirstStreamHeaderAreIgnored) {
    // Without a stream header, stanzas and iq results alike are dropped, with no reply and no
    // event.
    Inject("<message from='x'><body>early</body></message>");
    Inject("<iq type='result' id='bind_2'/>");
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(TakeEvents().empty());
}

// Each row runs on the same client object after SetUp has put back callbacks and status. Only the
// events are compared.
TEST_F(ScriptedClient, SignInFailures) {
    struct Row {
        const char* name;
        QByteArray input;
        std::vector<QString> events;
    };
    const std::vector<Row> rows = {
        {"header without id",
         "<stream:stream xmlns:stream='http://etherx.jabber.org/streams'>",
         {"error:Пустое ID"}},
        {"stream error in header",
         kHeader.left(kHeader.size() - 1) + "><stream:error><host-unknown/></stream:error>",
         {"error:host-unknown", "disconnect"}},
        {"stream error and end in one read",
         kHeader + "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                   "</stream:error></stream:stream>",
         {"error:system-shutdown", "disconnect"}},
    };
    for (const Row& r : rows) {
        TearDown();
        SetUp();
        Inject(r.input);
        EXPECT_EQ(TakeEvents(), r.events) << r.name;
    }
}

TEST_F(ScriptedClient, RefusesToSignInWhenNoMechanismItSpeaksIsOffered) {
    std::vector<QString> offered;
    // The callback receives the offered mechanisms in the server's order.
    client.FOnJabberNoMechanism = [&](TWrenJabberClient*, const QStringList& list) {
        offered = std::vector<QString>(list.begin(), list.end());
    };
    // PLAIN would hand the password to anyone reading the plain connection.
    Inject(
        kHeader +
        "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
        "<mechanism>X-OAUTH2</mechanism></mechanisms></stream:features>");
    EXPECT_TRUE(TakeSent().empty());  // no request for a mechanism the server does not offer
    EXPECT_EQ(offered, (std::vector<QString>{"PLAIN", "X-OAUTH2"}));
    // The error text is kErrNoMechanism followed by the offered names joined with ", ".
    EXPECT_EQ(TakeEvents(),
              (std::vector<QString>{"error:" + QString::fromUtf8(kErrNoMechanism) + "PLAIN, X-OAUTH2",
                                    "disconnect"}));

    TearDown();
    SetUp();
    // With no mechanisms element at all, a fixed word stands in for the list.
    Inject(kHeader +
           "<stream:features><register xmlns='http://jabber.org/features/iq-register'/></stream:features>");
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(TakeEvents(),
              (std::vector<QString>{"error:" + QString::fromUtf8(kErrNoMechanism) + "ничего", "disconnect"}));
}

TEST_F(ScriptedClient, StartsTlsWhenOfferedAndCanRefuseAServerWithoutIt) {
    const QByteArray tlsFeatures =
        "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/><mechanisms "
        "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism></mechanisms></"
        "stream:features>";
    Inject(kHeader + tlsFeatures);
    // When STARTTLS is offered, it is requested before any mechanism is tried.
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_StartTls()});  // TLS before any mechanism
    Inject("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");    // here there is no socket to run it on
    EXPECT_EQ(TakeEvents(), (std::vector<QString>{"error:TLS: no connection", "disconnect"}));

    TearDown();
    SetUp();
    // With TLS required and no STARTTLS offered, the client sends nothing and ends the connection
    // with kErrTlsRequired.
    client.FRequireTls = true;
    Inject(kHeader + kFeatures);
    EXPECT_TRUE(TakeSent().empty());  // no mechanism is tried in the clear
    EXPECT_EQ(TakeEvents(),
              (std::vector<QString>{"error:" + QString::fromUtf8(kErrTlsRequired), "disconnect"}));
}

TEST_F(ScriptedClient, SignsInWithScramAndRefusesAServerThatCannotProveThePassword) {
    // The exchange of RFC 7677 played through the client.
    const QByteArray features =
        "<stream:features><mechanisms "
        "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
        "<mechanism>SCRAM-SHA-1</mechanism><mechanism>SCRAM-SHA-256</mechanism></mechanisms></"
        "stream:features>";
    // The fixed server-first message, client-final message and server signature of the exchange.
    // The client's output must match these byte for byte, given the fixed client nonce.
    const QByteArray serverFirst =
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    const QByteArray clientFinal =
        "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
        "Ute9ytag9zjfMHgsqmmiz7AndVQ=";
    const QByteArray serverFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
    // Differs from the true signature only in its first character.
    const QByteArray forged = "v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
    auto success = [](const QByteArray& data) {
        return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + EncodeBase64(data) + "</success>";
    };
    struct Row {
        const char* name;
        std::vector<QByteArray> afterProof;  // what the server sends once it has the proof
        bool signedIn;
    };
    // The signature is accepted either as data on success or as a challenge followed by an empty
    // success. A wrong signature in either place, or a success with no signature, ends the
    // connection.
    const std::vector<Row> rows = {
        {"signature with success", {success(serverFinal)}, true},
        {"signature as a challenge, then success",
         {Challenge(serverFinal), "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"},
         true},
        {"wrong signature", {success(forged)}, false},
        {"wrong signature as a challenge", {Challenge(forged)}, false},
        {"success without a signature", {"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"}, false},
    };
    for (const Row& r : rows) {
        TearDown();
        SetUp();
        // The same client object carries over from the previous row, so its SASL state must be
        // cleared for a fresh exchange.
        client.IsSASL = false;  // a new stream, as StartLogged begins it
        client.isSendAuthInitiation = false;
        client.FJIDNode = "user";
        client.FJIDPassword = "pencil";
        // A fixed client nonce makes the client-first message, and everything derived from it,
        // deterministic.
        client.FScramNonce = [] { return QByteArray("rOprNGfwEbeRWgbNEkqO"); };
        Inject(kHeader + features);
        // With DIGEST-MD5 and both SCRAM variants offered, the client chooses SCRAM-SHA-256 and
        // sends the client-first message right away, without a channel binding.
        EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_Auth(
                                  "SCRAM-SHA-256", EncodeBase64("n,,n=user,r=rOprNGfwEbeRWgbNEkqO"))})
            << r.name;
        EXPECT_EQ(client.SaslMechanism(), QStringLiteral("SCRAM-SHA-256"));
        Inject(Challenge(serverFirst));
        EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_ResponseChallengeAuth(EncodeBase64(clientFinal))})
            << r.name;
        for (const QByteArray& read : r.afterProof)
            Inject(read);
        EXPECT_EQ(client.IsSASL, r.signedIn) << r.name;
        const auto events = TakeEvents();
        if (r.signedIn) {
            EXPECT_TRUE(events.empty()) << r.name;
            // The last packet after a verified signature is the new stream's opening to the
            // domain.
            EXPECT_EQ(TakeSent().back(), Packet_Welcome("localhost")) << r.name;
        } else {
            ASSERT_EQ(events.size(), 2u) << r.name;
            // The error text starts with kErrScram and may carry details after it.
            EXPECT_TRUE(events[0].startsWith("error:" + QString::fromUtf8(kErrScram))) << r.name;
            EXPECT_EQ(events[1], QStringLiteral("disconnect")) << r.name;
        }
    }
}

TEST_F(ScriptedClient, EmptyChallengeAndIqErrorAreProtocolErrorsThatKeepTheConnection) {
    Inject(kHeader + kFeatures);
    // A challenge with only whitespace counts as empty.
    Inject("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'> </challenge>");
    Inject("<iq type='error' id='bund_2'/>");
    // Neither error ends the sign-in: no disconnect is raised, and the status stays connecting.
    EXPECT_EQ(TakeEvents(), (std::vector<QString>{"error:Пустое значение Challenge", "error:id type error"}));
    EXPECT_EQ(client.JStatus, tjsConnecting);
}

TEST_F(ScriptedClient, RefusedCredentialsReportNotAuthorizedAndDisconnect) {
    SignInToChallenge();
    // A SASL failure with not-authorized raises its own event, not a protocol error, and then a
    // disconnect.
    Inject(
        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/><text>Invalid</text></failure>");
    EXPECT_EQ(TakeEvents(), (std::vector<QString>{"not-authorized", "disconnect"}));
    EXPECT_EQ(client.JStatus, tjsDisconnect);
}

TEST_F(ScriptedClient, WrongOrMissingRspauthIsAnAuthenticationFailure) {
    SignInToChallenge();
    // A well-formed but wrong rspauth. The client answers nothing and disconnects.
    Inject(Challenge("rspauth=00000000000000000000000000000000"));
    EXPECT_EQ(TakeEvents(),
              (std::vector<QString>{"error:Сервер не подтвердил пароль (rspauth)", "disconnect"}));
    EXPECT_TRUE(TakeSent().empty());

    TearDown();
    SetUp();
    SignInToChallenge();
    // Success with no rspauth seen at all is refused too, and the client is not marked signed in.
    Inject("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");  // success without any rspauth
    EXPECT_EQ(TakeEvents(),
              (std::vector<QString>{"error:Сервер не подтвердил пароль (rspauth)", "disconnect"}));
    EXPECT_FALSE(client.IsSASL);

    TearDown();
    SetUp();
    SignInToChallenge();  // rspauth carried by success (RFC 6120 additional data)
    // The rspauth may come as data on success instead of in a challenge; it is checked the same
    // way.
    Inject("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
           EncodeBase64("rspauth=" + DigestRspauthValue(Digest("123"))) + "</success>");
    EXPECT_TRUE(client.IsSASL);
    EXPECT_TRUE(TakeEvents().empty());

    TearDown();
    SetUp();
    // Once rspauth has been verified, unrelated data on success is ignored.
    SignInToChallenge();  // rspauth proven in the challenge; other data on success changes nothing
    Inject(Challenge("rspauth=" + DigestRspauthValue(Digest("123"))));
    Inject("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + EncodeBase64("extra=1") + "</success>");
    EXPECT_TRUE(client.IsSASL);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ScriptedClient, StanzasInOneReadAreHandledInOrder) {
    SignInFully();
    Inject(
        "<presence from='bob@localhost/x'><show>away</show><status>Занят</status></presence>"
        "<message type='chat' from='bob@localhost/x'><body>hi</body></message>");
    // One presence yields the presence, show and status events in that order, then the message.
    // The show is reported as its numeric TShow value.
    EXPECT_EQ(TakeEvents(), (std::vector<QString>{"presence:bob@localhost/x", "show:3", "status:Занят",
                                                  "message:chat|bob@localhost/x|hi"}));
}

TEST_F(ScriptedClient, MessageBodies) {
    // Rows share one signed-in client, and each row's events are taken after all its reads.
    SignInFully();
    struct Row {
        const char* name;
        std::vector<QByteArray> reads;
        std::vector<QString> events;
    };
    const std::vector<Row> rows = {
        {"entities around a letter",
         {"<message type='chat' from='b@l'><body>&lt;b&gt;</body></message>"},
         {"message:chat|b@l|<b>"}},
        {"numeric references and UTF-8",
         {"<message from='b@l'><body>&#1055;ривет &amp; &quot;</body></message>"},
         {"message:|b@l|Привет & \""}},
        {"split over two reads",
         {"<message type='chat' from='b@l'><body>one ", "two</body></message>"},
         {"message:chat|b@l|one two"}},
        {"split at a tag", {"<message from='b@l'><body>x</body>", "</message>"}, {"message:|b@l|x"}},
        {"empty element", {"<message from='b@l' type='chat'/>"}, {}},
        {"no body (chat state)",
         {"<message from='b@l'><active xmlns='http://jabber.org/protocol/chatstates'/></message>"},
         {}},
        {"markup is text",
         {"<message from='b@l'><body>[cmd]&lt;script&gt;</body></message>"},
         {"message:|b@l|[cmd]<script>"}},
    };
    for (const Row& r : rows) {
        for (const QByteArray& read : r.reads)
            Inject(read);
        EXPECT_EQ(TakeEvents(), r.events) << r.name;
    }
}

TEST_F(ScriptedClient, MessagesReadInAnyTwoPiecesKeepTheirTextAndTheConnection) {
    SignInFully();
    // A stanza before the message, so that the message is the unfinished rest of the first read.
    const QByteArray burst =
        "<presence from='bob@localhost/x'/><message type='chat' from='bob@localhost/x'>"
        "<body>Добрый день, \n  как  дела? </body></message>";
    // Every split point from 1 to size − 1 is tried. Because of the Cyrillic text, this includes
    // splits inside multi-byte UTF-8 sequences.
    for (qsizetype at = 1; at < burst.size(); ++at) {
        Inject(burst.left(at));
        Inject(burst.mid(at));
        EXPECT_EQ(TakeEvents(),
                  (std::vector<QString>{"presence:bob@localhost/x",
                                        "message:chat|bob@localhost/x|Добрый день, \n  как  дела? "}))
            << "split at " << at;
        // A split in a bad place must never be taken for malformed input; if the link dropped, the
        // later splits would test nothing.
        ASSERT_EQ(client.JStatus, tjsConnect) << "split at " << at;
    }
}

TEST_F(ScriptedClient, OnlyChatAndNormalMessagesReachTheOwnerAndBouncesAreErrors) {
    SignInFully();
    struct Row {
        const char* name;
        QByteArray stanza;
        std::vector<QString> events;
    };
    // Chat, normal and untyped messages reach the owner. Groupchat and headline messages are
    // silently dropped.
    const std::vector<Row> rows = {
        {"chat", "<message type='chat' from='b@l/r'><body>1</body></message>", {"message:chat|b@l/r|1"}},
        {"normal",
         "<message type='normal' from='b@l/r'><body>2</body></message>",
         {"message:normal|b@l/r|2"}},
        {"no type", "<message from='b@l/r'><body>3</body></message>", {"message:|b@l/r|3"}},
        {"group chat", "<message type='groupchat' from='room@conf.l/b'><body>4</body></message>", {}},
        {"headline", "<message type='headline' from='news.l'><body>5</body></message>", {}},
        // What the server sends back when the recipient is gone: our own text must not come back as theirs.
        {"bounce",
         "<message type='error' from='bob@localhost' to='alice@localhost/res'><body>my own words</body>"
         "<error code='503' type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>User session not found</text></error></message>",
         {"error:" + QString::fromUtf8(kErrMessageBounce) +
          "bob@localhost (service-unavailable: User session not found)"}},
        {"bounce without details",
         "<message type='error' from='bob@localhost'><body>x</body></message>",
         {"error:" + QString::fromUtf8(kErrMessageBounce) + "bob@localhost (error)"}},
    };
    for (const Row& r : rows) {
        Inject(r.stanza);
        const auto events = TakeEvents();
        EXPECT_EQ(events, r.events) << r.name << ": " << (events.empty() ? "" : events[0].toStdString());
    }
    EXPECT_EQ(client.JStatus, tjsConnect);  // a bounce does not end the session
}

TEST_F(ScriptedClient, StreamErrorsAndTheStreamEndCloseTheSessionAfterWhatCameBefore) {
    struct Row {
        const char* name;
        QByteArray read;
        std::vector<QString> events;
    };
    // Whatever came before the error or the close is delivered first; the disconnect is always the
    // last event.
    const std::vector<Row> rows = {
        {"stream error without a close",
         "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
         {"error:conflict", "disconnect"}},
        {"stream error and close in one read",
         "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
         "</stream:stream>",
         {"error:system-shutdown", "disconnect"}},
        {"a message and the close in one read",
         "<message type='chat' from='b@l'><body>last words</body></message></stream:stream>",
         {"message:chat|b@l|last words", "disconnect"}},
        {"presence, message and close",
         "<presence from='b@l/r' type='unavailable'/><message from='b@l'><body>bye</body></message>\n"
         "</stream:stream>",
         {"offline:b@l/r", "message:|b@l|bye", "disconnect"}},
    };
    for (const Row& r : rows) {
        // Each row signs in again on the same object. The state is then forced to connected so the
        // check below shows the row itself ending the session.
        SignInFully();
        client.JStatus = tjsConnect;
        Inject(r.read);
        EXPECT_EQ(TakeEvents(), r.events) << r.name;
        EXPECT_EQ(client.JStatus, tjsDisconnect) << r.name;
    }
}

TEST_F(ScriptedClient, InputThatCanNeverBeWellFormedEndsTheSessionAtOnce) {
    // 37000 nested elements in a single stanza, well-formed but far too deep.
    const QByteArray deep = QByteArray("<a>").repeated(37000) + QByteArray("</a>").repeated(37000);
    struct Row {
        const char* name;
        std::vector<QByteArray> reads;
    };
    // Each row must yield a format error and a disconnect, whether the bad construct is complete
    // or unfinished. Comments, document types and processing instructions are refused even when
    // closed.
    const std::vector<Row> rows = {
        {"unclosed attribute quote, then a stanza",
         {"<a b='x>", "<message type='chat' from='b@l'><body>hi</body></message>"}},
        {"unclosed comment", {"<!-- note"}},
        {"closed comment", {"<!-- note --><message from='b@l'><body>hi</body></message>"}},
        {"document type", {"<!DOCTYPE x [<!ENTITY a 'b'>]>"}},
        {"processing instruction", {"<?pi data?><presence/>"}},
        {"end tag that closes nothing open", {"<message><body>x</message>"}},
        {"stray end tag first", {"</presence><presence/>"}},
        {"deep nesting in one packet", {"<message>" + deep + "</message>"}},
        {"deep nesting still unfinished", {"<message>" + QByteArray("<a>").repeated(300)}},
    };
    for (const Row& r : rows) {
        SignInFully();
        client.JStatus = tjsConnect;
        for (const QByteArray& read : r.reads)
            Inject(read);
        const auto events = TakeEvents();
        ASSERT_EQ(events.size(), 2u) << r.name;
        EXPECT_TRUE(events[0].startsWith("error:Неверный формат пакета: ")) << r.name;
        EXPECT_EQ(events[1], QStringLiteral("disconnect")) << r.name;
    }
}

TEST_F(ScriptedClient, PresenceKinds) {
    SignInFully();
    // With subscriptions accepted, the subscribe event is followed by an outgoing Packet_Subscribe
    // to the requester.
    acceptSubscriptions = true;
    Inject("<presence from='b@l/r' type='unavailable'/>");
    Inject("<presence from='c@l' type='subscribe'/>");
    EXPECT_EQ(TakeEvents(), (std::vector<QString>{"offline:b@l/r", "subscribe:c@l"}));
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_Subscribe("c@l")});
}

TEST_F(ScriptedClient, AnswersEveryRequestAndNothingElse) {
    SignInFully();
    struct Row {
        const char* name;
        QByteArray stanza;
        std::vector<QString> sent;
    };
    // Every get and set gets exactly one reply; result and error stanzas get none. Known queries
    // are answered with their own packets, ping with an empty result, and anything else with a
    // service-unavailable error.
    const std::vector<Row> rows = {
        {"version",
         "<iq type='get' from='localhost' id='v1'><query xmlns='jabber:iq:version'/></iq>",
         {Packet_XEP_Jabber_IQ_Version("localhost", "alice@localhost/res", "v1")}},
        {"disco",
         "<iq type='get' from='bob@localhost/x' id='d1'><query "
         "xmlns='http://jabber.org/protocol/disco#info'/></iq>",
         {Packet_XEP_Service_Discovery("bob@localhost/x", "alice@localhost/res", "d1")}},
        {"ping",
         "<iq type='get' from='localhost' id='p1'><ping xmlns='urn:xmpp:ping'/></iq>",
         {"<iq type='result' to='localhost' id='p1'/>"}},
        {"unknown get",
         "<iq type='get' from='localhost' id='u1'><query xmlns='urn:example:unknown'/></iq>",
         {"<iq type='error' to='localhost' id='u1'><error type='cancel'><service-unavailable "
          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"}},
        {"unknown set",
         "<iq type='set' from='bob@localhost/x' id='u2'><vcard xmlns='vcard-temp'/></iq>",
         {Packet_IqServiceUnavailable("bob@localhost/x", "u2")}},
        {"get without a payload", "<iq type='get' id='u3'/>", {Packet_IqServiceUnavailable("", "u3")}},
        {"a result is not answered", "<iq type='result' from='localhost' id='r1'/>", {}},
        {"an error is not answered",
         "<iq type='error' from='localhost' id='r2'><error type='cancel'/></iq>",
         {}},
    };
    for (const Row& r : rows) {
        Inject(r.stanza);
        EXPECT_EQ(TakeSent(), r.sent) << r.name;
    }
    EXPECT_EQ(Packet_IqServiceUnavailable("", "u3"),
              QStringLiteral("<iq type='error' id='u3'><error type='cancel'><service-unavailable "
                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
}

TEST_F(ScriptedClient, RosterResultAndPushes) {
    SignInFully();
    Inject(
        "<iq type='result' id='roster_1'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@localhost' name='Боб' subscription='both'/><item jid='c@l' "
        "subscription='to'/></query></iq>");
    // The roster result raises a single loaded event, not one per item.
    EXPECT_EQ(TakeEvents(), std::vector<QString>{"roster-loaded"});
    ASSERT_EQ(client.Rosters().Count(), 2);
    EXPECT_EQ(client.Rosters().FindItemJID("bob@localhost")->FName, QStringLiteral("Боб"));

    // A push for an unknown JID changes nothing locally but is still reported.
    Inject(
        "<iq type='set' id='p1'><query xmlns='jabber:iq:roster'><item jid='new@l' "
        "subscription='none'/></query></iq>");
    EXPECT_EQ(TakeEvents(), (std::vector<QString>{"roster-set:new@l", "roster-update"}));
    EXPECT_EQ(client.Rosters().Count(), 2);
    EXPECT_EQ(TakeSent(), std::vector<QString>{"<iq type='result' id='p1'/>"});  // each push is acknowledged

    Inject(
        "<iq type='set' id='p2' from='alice@localhost'><query xmlns='jabber:iq:roster'>"
        "<item jid='c@l' subscription='remove'/><item jid='bob@localhost' name='B' "
        "subscription='from'/></query></iq>");
    EXPECT_EQ(TakeEvents(),
              (std::vector<QString>{"roster-del:c@l", "roster-set:bob@localhost", "roster-update"}));
    // Within one push, items are handled in order: the removal first, then the update that changes
    // bob's name and subscription.
    EXPECT_EQ(client.Rosters().Count(), 1);
    EXPECT_EQ(client.Rosters().FindItemJID("bob@localhost")->FSubscription, tssFrom);
    // A push from the user's own bare JID is acknowledged back to that address.
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_IqResult("alice@localhost", "p2")});

    // Pushes from anybody else are not the server's.
    Inject(
        "<iq type='set' id='p3' from='mallory@l'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@localhost' subscription='remove'/></query></iq>");
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(client.Rosters().Count(), 1);
    // A foreign push changes nothing and raises no event; it is refused with service-unavailable.
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_IqServiceUnavailable("mallory@l", "p3")});
}

TEST_F(ScriptedClient, StreamEndAndMalformedInputDisconnect) {
    SignInFully();
    // The closing tag is recognized despite its upper-case prefix.
    Inject("</STREAM:stream>");
    EXPECT_EQ(TakeEvents(), std::vector<QString>{"disconnect"});

    SignInFully();
    client.JStatus = tjsConnect;
    // A mismatched end tag is malformed input: a format error, then a disconnect.
    Inject("<message><body>x</bodyy></message>");
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].startsWith("error:Неверный формат пакета: "));
    EXPECT_EQ(events[1], QStringLiteral("disconnect"));
}

TEST_F(ScriptedClient, EachMessageHasItsOwnIdAndKeepsItWhenSentAgain) {
    // Messages written before the sign-in are queued and go out once the session starts.
    client.SendMessage("bob", "one");  // written while signed out: they go with the sign-in
    client.SendMessage("bob", "two");
    SignInToSmFeatures();
    StartSmSession();
    const std::vector<QString> first = MessageIds(TakeSent());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0], first[1]);
    // Ids must be unique per message, and never empty or a simple counter value such as ID_1.
    for (const QString& id : first)
        EXPECT_FALSE(id.isEmpty() || id == QStringLiteral("ID_1")) << id.toStdString();
    TWrenJabberClient other;  // another program (or a later run) never repeats them
    const QString otherId = other.NewStanzaId();
    EXPECT_NE(otherId, first[0]);
    EXPECT_NE(otherId, first[1]);

    // The link is lost before the server acknowledged them, and the session cannot be taken back:
    // they go again in the new session, under the same ids.
    client.Disconnect();
    SignInToSmFeatures();
    // With a resumable session stored, the new stream asks to resume instead of binding.
    EXPECT_TRUE(Contains(TakeSent(), "<resume "));
    // The server refuses the resumption, so a new session is bound. Messages never acknowledged go
    // again, with their old ids.
    Inject(
        "<failed xmlns='urn:xmpp:sm:3'><item-not-found "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>");
    StartSmSession();
    EXPECT_EQ(MessageIds(TakeSent()), first);
    EXPECT_EQ(client.WaitingMessages().size(), 2u);

    // Kept from an earlier run, a message goes with the id it had.
    client.SendMessage("bob", "three", "vela-earlier-7");
    client.Disconnect();
    SignInToSmFeatures();
    Inject("<failed xmlns='urn:xmpp:sm:3'/>");
    StartSmSession();
    EXPECT_EQ(MessageIds(TakeSent()), (std::vector<QString>{first[0], first[1], "vela-earlier-7"}));
}

TEST_F(ScriptedClient, AnImpossibleAcknowledgementKeepsTheMessagesAndEndsTheStreamWithTheSmError) {
    struct Row {
        const char* name;
        std::vector<QByteArray> answers;  // the last one cannot be true
        size_t waitingAfter;              // the user's messages still waiting then
    };
    // Sent while counting: "one", "two", the presence and the roster request (4 stanzas).
    const Row rows[] = {
        {"more than was sent", {"<a xmlns='urn:xmpp:sm:3' h='5'/>"}, 2},
        {"the largest count (2^32 - 1)", {"<a xmlns='urn:xmpp:sm:3' h='4294967295'/>"}, 2},
        {"a count that goes back",
         {"<a xmlns='urn:xmpp:sm:3' h='1'/>", "<a xmlns='urn:xmpp:sm:3' h='0'/>"},
         1},
    };
    for (const Row& r : rows) {
        // Ends the previous row's session so each row starts with no waiting messages and no
        // resumable session.
        client.EndSession();
        client.SendMessage("bob", "one");
        client.SendMessage("bob", "two");
        SignInToSmFeatures();
        StartSmSession();
        const std::vector<QString> ids = MessageIds(TakeSent());
        ASSERT_EQ(ids.size(), 2u) << r.name;
        TakeEvents();
        for (const QByteArray& answer : r.answers)
            Inject(answer);
        const std::vector<QString> out = TakeSent();
        EXPECT_TRUE(
            Contains(out,
                     "<stream:error><undefined-condition xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                     "<handled-count-too-high xmlns='urn:xmpp:sm:3'"))
            << r.name;
        EXPECT_TRUE(Contains(out, "</stream:stream>")) << r.name;
        const std::vector<QString> events = TakeEvents();
        ASSERT_EQ(events.size(), 2u) << r.name;
        EXPECT_TRUE(events[0].startsWith("error:" + QString::fromUtf8(kErrAckTooHigh))) << r.name;
        EXPECT_EQ(events[1], "disconnect") << r.name;
        EXPECT_EQ(client.WaitingMessages().size(), r.waitingAfter) << r.name;
        // The stream ended on an error, so the session may not be resumed.
        EXPECT_FALSE(client.CanResume()) << r.name;

        // The next sign-in starts a new session (no resumption) and sends them again, same ids.
        SignInToSmFeatures();
        const std::vector<QString> again = TakeSent();
        EXPECT_FALSE(Contains(again, "<resume ")) << r.name;
        StartSmSession();
        const std::vector<QString> resent = MessageIds(TakeSent());
        // Only the last waitingAfter ids are sent again. For example, with 1 waiting, only ids[1]
        // is resent.
        EXPECT_EQ(resent, std::vector<QString>(ids.end() - static_cast<long>(r.waitingAfter), ids.end()))
            << r.name;
        client.Disconnect();
        TakeEvents();
    }
}

TEST_F(ScriptedClient, ABouncedMessageIsNotDeliveredAndGoesAgainWhenItsRecipientComesOnline) {
    std::vector<QString> fate;
    client.FOnJabberMessageAcked = [&](TWrenJabberClient*, uint64_t id) {
        fate.push_back(QStringLiteral("acked %1").arg(id));
    };
    client.FOnJabberMessageBounced = [&](TWrenJabberClient*, uint64_t id, const QString& condition) {
        fate.push_back(QStringLiteral("bounced %1 %2").arg(id).arg(condition));
    };
    auto bounce = [](const QString& id) {
        return "<message type='error' from='bob@localhost' id='" + id.toUtf8() +
               "'><body>x</body><error type='cancel'><service-unavailable "
               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>";
    };
    // SendMessage returns the number the acked and bounced callbacks later report for this
    // message.
    const uint64_t one = client.SendMessage("bob", "one");
    SignInToSmFeatures();
    StartSmSession();  // sent: "one", the presence, the roster request
    const std::vector<QString> ids = MessageIds(TakeSent());
    ASSERT_EQ(ids.size(), 1u);

    // The server bounces it, then acknowledges the stanzas it handled: that is no delivery.
    Inject(bounce(ids[0]));
    // The three handled stanzas include the bounced message, yet the bounce wins: it is reported
    // as bounced, not acked, and stays waiting.
    Inject("<a xmlns='urn:xmpp:sm:3' h='3'/>");
    EXPECT_EQ(fate, std::vector<QString>{QStringLiteral("bounced %1 service-unavailable").arg(one)});
    EXPECT_EQ(client.WaitingMessages(), std::vector<uint64_t>{one});
    EXPECT_TRUE(MessageIds(TakeSent()).empty());  // not sent again at once: it would only bounce again

    // Its recipient comes online: it goes again, same id, and this time the server has it.
    Inject("<presence from='carol@localhost/x'/>");
    EXPECT_TRUE(MessageIds(TakeSent()).empty());
    // The sender's address is compared case-insensitively, so 'Bob' matches the recipient and the
    // message goes out again.
    Inject("<presence from='Bob@localhost/x'/>");
    EXPECT_EQ(MessageIds(TakeSent()), ids);
    // The resent message is the fourth stanza of the session, so h='4' acknowledges it and empties
    // the queue.
    Inject("<a xmlns='urn:xmpp:sm:3' h='4'/>");
    EXPECT_EQ(fate.back(), QStringLiteral("acked %1").arg(one));
    EXPECT_TRUE(client.WaitingMessages().empty());

    // A bounce that comes after the acknowledgement takes the message back too.
    fate.clear();
    const uint64_t two = client.SendMessage("bob", "two");
    client.Disconnect();
    SignInToSmFeatures();
    Inject("<failed xmlns='urn:xmpp:sm:3'/>");
    StartSmSession();
    const std::vector<QString> twoIds = MessageIds(TakeSent());
    ASSERT_EQ(twoIds.size(), 1u);
    // Here the acknowledgement comes first, so the message is reported acked, and then bounced and
    // queued again.
    Inject("<a xmlns='urn:xmpp:sm:3' h='3'/>");
    Inject(bounce(twoIds[0]));
    EXPECT_EQ(fate, (std::vector<QString>{QStringLiteral("acked %1").arg(two),
                                          QStringLiteral("bounced %1 service-unavailable").arg(two)}));
    EXPECT_EQ(client.WaitingMessages(), std::vector<uint64_t>{two});
    // A bounce counts only when its id matches a sent message and it comes from that message's
    // recipient; neither of these two adds to the callbacks.
    Inject(bounce("someone-elses-id"));  // not ours: only the error
    Inject("<message type='error' from='mallory@localhost' id='" + twoIds[0].toUtf8() +
           "'><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
           "</message>");  // not from where it went
    EXPECT_EQ(fate.size(), 2u);
}

TEST_F(ScriptedClient, AStanzaTooBigToKeepIsDroppedOnceAndCountedSoItIsNotHandedOverAgain) {
    SignInToSmFeatures();
    StartSmSession();
    TakeSent();
    TakeEvents();
    Inject("<message type='chat' from='bob@localhost/x'><body>");
    const QByteArray chunk(64 * 1024, 'x');
    // 24 × 64 KiB = 1.5 MiB, more than one stanza may take.
    for (int i = 0; i < 24; ++i)  // 1.5 MiB, over the limit
        Inject(chunk);
    Inject("</body></message><message type='chat' from='bob@localhost/x'><body>after</body></message>");
    Inject("<r xmlns='urn:xmpp:sm:3'/>");
    const std::vector<QString> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].startsWith("error:" + QString::fromUtf8(kErrPacketTooLong)))
        << events[0].toStdString();
    // Parsing picks up at the next stanza, which is delivered normally.
    EXPECT_EQ(events[1], QStringLiteral("message:chat|bob@localhost/x|after"));
    EXPECT_EQ(client.JStatus, tjsConnect);                            // the link stays
    // The dropped stanza is still counted as handled: the answer to the request reports 2, so a
    // resumed session will not hand it over again.
    EXPECT_EQ(TakeSent(), std::vector<QString>{Packet_SmAnswer(2)});  // both stanzas handled
}

TEST_F(ScriptedClient, OperationsNeedASignedInConnection) {
    SignInFully();  // signed in, but there is no socket: nothing goes out and nothing is queued
    client.SendMessage("bob", "hi");
    client.SendKeepAlive();
    client.JIDSubscribe("bob@localhost");
    client.SetJIDStatus("away");
    EXPECT_TRUE(TakeSent().empty());
    // The status text is stored even though nothing could be sent.
    EXPECT_EQ(client.FJIDStatus, QStringLiteral("away"));
}

namespace {

class ScriptedChatObject : public ::testing::Test {
protected:
    // The shared settings, availability flag and auth result are global, so each test clears them
    // first. The header is fed in the connecting state, then the state is switched to connected so
    // stanzas are handled as a live session.
    void SetUp() override {
        test::EnsureApp();
        _JabberSettings.Clear();
        _ChatAvailable = false;
        _JabberAuthResult.clear();
        chat.SetOnJabberMsg(
            [this](bool in, const QString& from, const QString& text, const QString& resource) {
                messages.push_back(QString(in ? "in|" : "out|") + from + "|" + text + "|" + resource);
            });
        chat.SetOnJabberRegistered([this](TJabberObject*, bool flag) { registered.push_back(flag); });
        chat.JStatus = tjsConnecting;
        chat.ProcessReceived(kHeader);  // the stream has started
        chat.JStatus = tjsConnect;
    }

    QCoreApplication* app = test::EnsureApp();  // before the object: its timers need the application
    TJabberObject chat;
    std::vector<QString> messages;
    std::vector<bool> registered;
};

}  // namespace

TEST_F(ScriptedChatObject, OnlineListKeepsEachNameOnceAndWhileAnyResourceIsOnline) {
    // Presence from two resources of bob, and a repeat from the first one.
    chat.ProcessReceived("<presence from='bob@localhost/a'/>");
    chat.ProcessReceived("<presence from='bob@localhost/b'/>");
    chat.ProcessReceived("<presence from='bob@localhost/a'/>");
    chat.ProcessReceived("<presence from='Carol@localhost'/><presence from='server.only'/>");
    // Each name appears once and in first-seen order. The contact's own case is kept, and a JID
    // without a node is listed whole.
    EXPECT_EQ(chat.OnLine, (QStringList{"bob", "Carol", "server.only"}));
    chat.ProcessReceived("<presence from='bob@localhost/a' type='unavailable'/>");
    EXPECT_EQ(chat.OnLine, (QStringList{"bob", "Carol", "server.only"}));  // still online as bob/b
    chat.ProcessReceived("<presence from='bob@localhost/b' type='unavailable'/>");
    EXPECT_EQ(chat.OnLine, (QStringList{"Carol", "server.only"}));
    chat.ProcessReceived("<presence from='dave@localhost/1'/><presence from='dave@localhost/2'/>");
    // Unavailable from a bare JID takes away all of that contact's resources at once.
    chat.ProcessReceived("<presence from='dave@localhost' type='unavailable'/>");  // all of dave
    EXPECT_EQ(chat.OnLine, (QStringList{"Carol", "server.only"}));
}

TEST_F(ScriptedChatObject, TheOnlineListIsEmptiedWhenTheConnectionIsLost) {
    chat.ProcessReceived("<presence from='bob@localhost/a'/><presence from='carol@localhost/b'/>");
    ASSERT_EQ(chat.OnLine.size(), 2);
    // The stream end empties the list and also its per-resource counts.
    chat.ProcessReceived("</stream:stream>");
    EXPECT_TRUE(chat.OnLine.isEmpty());
    chat.JStatus = tjsConnect;  // the same contact after a new sign-in counts afresh
    chat.ProcessReceived("<presence from='bob@localhost/a'/>");
    chat.ProcessReceived("<presence from='bob@localhost/a' type='unavailable'/>");
    // Had bob/a's earlier presence survived the reset, one unavailable would leave him listed.
    EXPECT_TRUE(chat.OnLine.isEmpty());
}

TEST_F(ScriptedChatObject, MessagesReachTheOwnerWithBareJidAndResourceApart) {
    chat.ProcessReceived("<message type='chat' from='bob@localhost/Дом'><body>Привет</body></message>");
    chat.ProcessReceived("<message type='chat' from='bob@localhost'><body>x</body></message>");
    // The owner gets the bare JID and the resource as separate values; with no resource, the last
    // value is empty.
    EXPECT_EQ(messages, (std::vector<QString>{"in|bob@localhost|Привет|Дом", "in|bob@localhost|x|"}));
}

TEST_F(ScriptedChatObject, ReadValuesUsesTheSharedSettingsWhileThePersonalOnesAreEmpty) {
    _JabberSettings.Host = "chat.example";
    _JabberSettings.Port = 5333;
    _JabberSettings.JIDNode = "alice";
    _JabberSettings.JIDDomain = "example";
    _JabberSettings.ProxyType = P_HTTPS;
    _JabberSettings.ProxyHost = "proxy";
    // The personal settings are empty, so every value comes from the shared settings. Resource,
    // priority and status take their defaults.
    chat.ReadValues();
    EXPECT_EQ(chat.FHost, QStringLiteral("chat.example"));
    EXPECT_EQ(chat.FPort, 5333);
    EXPECT_EQ(chat.FProxyType, P_HTTPS);
    EXPECT_EQ(chat.FProxy.FHost, QStringLiteral("proxy"));
    EXPECT_EQ(chat.FJIDResource, QStringLiteral("Тестовый пользователь"));
    EXPECT_EQ(chat.FJIDPriority, 5);
    EXPECT_EQ(chat.FJIDStatus, QStringLiteral("Готов к общению"));

    // Once a personal field is set, the personal settings are used as a whole, so the shared host
    // no longer applies.
    chat.PersonalJabberSettings.JIDNode = "own";
    chat.ReadValues();
    EXPECT_EQ(chat.FJIDNode, QStringLiteral("own"));
    EXPECT_EQ(chat.FHost, QString());
}

TEST_F(ScriptedChatObject, ARefusalStopsTheRetriesAndIsSaidOnceWhileOtherFailuresAreRetried) {
    chat.SetAutoConnect(true);
    chat.JStatus = tjsConnecting;
    // A temporary failure leaves the reconnect timer running, at 5000 ms.
    chat.ProcessReceived(
        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><temporary-auth-failure/></failure>");
    EXPECT_TRUE(chat.TimerReconnect.isActive());  // may pass by itself: tried again
    EXPECT_EQ(chat.TimerReconnect.interval(), 5000);

    chat.JStatus = tjsConnecting;
    chat.ProcessReceived("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
    // A refusal records its condition, stores the error text and marks chat unavailable.
    // Auto-connect is turned off as well.
    EXPECT_EQ(_JabberAuthResult, QStringLiteral("not-authorized"));
    EXPECT_EQ(_JabberError, "ERR_PROTOCOL. " + QString::fromUtf8(kErrRefusedNoRetry));
    EXPECT_FALSE(_ChatAvailable);
    EXPECT_FALSE(chat.TimerReconnect.isActive());  // the same password would only be refused again
    EXPECT_FALSE(chat.AutoConnect());
    EXPECT_EQ(registered, std::vector<bool>{false});  // one report for both failures
    // Disconnecting after the refusal does not start the timer again.
    chat.Disconnect();
    EXPECT_FALSE(chat.TimerReconnect.isActive());
}

TEST(JabberSettings, DefaultsAndRemoteJid) {
    TJabberSettings s;
    s.Host = "x";
    // Clear wipes every field and restores the defaults, so the host set just before is gone.
    s.Clear();
    EXPECT_EQ(s.Port, 5222);
    EXPECT_EQ(s.ProxyPort, 8080);
    EXPECT_EQ(s.ProxyType, P_NONE);
    EXPECT_EQ(s.JIDResource, QStringLiteral("Тестовый пользователь"));
    EXPECT_TRUE(s.IsEmpty());
    s.JIDDomain = "d";
    s.EdTo = "op";
    // Without '@', the domain is appended to EdTo; a full address is used as it stands.
    EXPECT_EQ(s.GetRemoteJID(), QStringLiteral("op@d"));
    s.EdTo = "op@other";
    EXPECT_EQ(s.GetRemoteJID(), QStringLiteral("op@other"));
    // ContactName returns the text before '@', or the whole string when there is none.
    EXPECT_EQ(TJabberObject::ContactName("a@b/c/d"), QStringLiteral("a"));
    EXPECT_EQ(TJabberObject::ContactName("b"), QStringLiteral("b"));
}
