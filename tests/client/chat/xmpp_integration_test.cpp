// The chat object against a real ejabberd (DIGEST-MD5 over plain TCP) and tinyproxy (HTTP CONNECT), both
// started once for this program on free loopback ports.
#include "ChatPeers.h"
#include "ChatTestSupport.h"
#include "LinkRelay.h"
#include "client/chat/JabberObject.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <memory>

using namespace vela::chat;
using namespace vela::chat::test;
using namespace std::chrono_literals;

namespace {

// Every test in this program shares one instance of these servers and proxies. The skip and
// failure fields decide, in ChatWithEjabberd::SetUp, whether a test is skipped or fails. When both
// are empty, all five peers started and hold the accounts the tests sign in with.
struct Peers {
    EjabberdPeer xmpp;       // the service's own server: DIGEST-MD5 over plain TCP
    EjabberdPeer stock;      // a server as ordinarily set up: SCRAM-stored passwords, STARTTLS
    EjabberdPeer plainOnly;  // a server that allows PLAIN only
    // openProxy is started with empty credentials, so it asks for none. authProxy is started with
    // puser/ppass, and the proxy-refusal test expects it to answer 407 or 401 when these are
    // missing or wrong.
    TinyproxyPeer openProxy;
    TinyproxyPeer authProxy;
    std::string skip;     // why the tests cannot run on this machine (no ejabberd, not root)
    std::string failure;  // a peer that should have started did not
};
// PeersEnvironment::SetUp creates this before the first test and TearDown deletes it after the
// last one. Tests and Chat read it directly. Outside that window it is null, which the fixture's
// SetUp asserts against.
Peers* peers = nullptr;

class PeersEnvironment : public ::testing::Environment {
public:
    // Setup stops at the first step that fails. When CanRun says no, nothing is started and only
    // the reason is kept, so every test is skipped rather than failed. Otherwise the long || chain
    // stops at the first false step, and whatever reason that step left in why becomes the
    // failure.
    void SetUp() override {
        EnsureApp();
        peers = new Peers;
        std::string why;
        if (!EjabberdPeer::CanRun(&why)) {
            peers->skip = why;
            return;
        }
        // Start fills why on failure, but AddUser and AddContacts may return false with why still
        // empty, so a fallback text is used. Accounts are added only after their server's Start
        // has succeeded. The chain order ensures this, because a failed Start stops everything
        // after it. gina exists only on peers->xmpp and is never a contact of anyone.
        if (!peers->xmpp.Start(&why) || !peers->xmpp.AddUser("alice", "alicepw") ||
            !peers->xmpp.AddUser("bob", "bobpw") || !peers->xmpp.AddContacts("alice", "bob") ||
            !peers->stock.Start(&why, EjabberdPeer::Flavour::Stock) ||
            !peers->stock.AddUser("alice", "alicepw") || !peers->stock.AddUser("bob", "bobpw") ||
            !peers->stock.AddContacts("alice", "bob") || !peers->stock.AddUser("carol", "carolpw") ||
            !peers->stock.AddUser("dave", "davepw") || !peers->stock.AddUser("erin", "erinpw") ||
            !peers->stock.AddUser("frank", "frankpw") ||
            !peers->plainOnly.Start(&why, EjabberdPeer::Flavour::PlainOnly) ||
            !peers->plainOnly.AddUser("alice", "alicepw") || !peers->plainOnly.AddUser("bob", "bobpw") ||
            !peers->plainOnly.AddContacts("alice", "bob") || !peers->xmpp.AddUser("gina", "ginapw") ||
            !peers->openProxy.Start("", "", &why) || !peers->authProxy.Start("puser", "ppass", &why))
            peers->failure = why.empty() ? "ejabberdctl register/add_rosteritem failed" : why;
    }
    // Resetting the pointer to null makes any late use show up as the null that the fixture's
    // SetUp asserts against.
    void TearDown() override {
        delete peers;
        peers = nullptr;
    }
};
// Registration runs during static initialisation, before gtest runs any test. gtest takes
// ownership of the environment object. The returned pointer is kept only so the call can sit at
// namespace scope.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// One chat object with its own settings and a record of what it reported.
struct Chat {
    // The object is held through a pointer so the destructor can end it before the record fields
    // below are destroyed.
    std::unique_ptr<TJabberObject> object = std::make_unique<TJabberObject>();
    // This holds the flag from the last OnJabberRegistered callback. Tests poll it both to see a
    // sign-in complete and to see a lost connection noticed.
    bool registered = false;
    // This counts FOnJabberNotAuthorized calls. The wrong-password test relies on it staying at 1
    // while retries would otherwise happen.
    int refusals = 0;
    std::vector<QString> messages;     // "from|text|resource"
    QByteArray incoming;               // everything received
    std::vector<QByteArray> outgoing;  // every packet sent

    // server defaults to peers->xmpp and only chooses the port. The JID domain always comes from
    // peers->xmpp, whichever server is used, so every expected sender in these tests reads
    // "...@localhost". The callbacks capture this, which is why the destructor ends the object
    // before the records.
    Chat(const QString& user, const QString& password, const EjabberdPeer* server = nullptr) {
        TJabberSettings& s = object->PersonalJabberSettings;
        s.Host = "127.0.0.1";
        s.Port = static_cast<uint16_t>((server ? *server : peers->xmpp).Port());
        s.JIDNode = user;
        s.JIDDomain = QString::fromStdString(peers->xmpp.Domain());
        s.JIDPassword = password;
        object->SetOnJabberRegistered([this](TJabberObject*, bool flag) { registered = flag; });
        object->SetOnJabberMsg(
            [this](bool, const QString& from, const QString& text, const QString& resource) {
                messages.push_back(from + "|" + text + "|" + resource);
            });
        // The handler that was already installed is copied and called after recording, so whatever
        // it did still happens. Received data is appended into one byte stream, so tests can
        // search it with contains even when a reply spans packets. Sent packets stay separate, so
        // tests can check which came first or look at the last one.
        auto log = object->FOnPacketParse;
        object->FOnPacketParse = [this, log](TWrenJabberClient* c, const QString& h, int p,
                                             const QByteArray& d, int n, bool in) {
            if (in)
                incoming += d;
            else
                outgoing.push_back(d);
            log(c, h, p, d, n, in);
        };
        // This wraps the previous not-authorized handler in the same way: the count goes up first,
        // then the original handler still runs.
        auto refused = object->FOnJabberNotAuthorized;
        object->FOnJabberNotAuthorized = [this, refused](TWrenJabberClient* c) {
            ++refusals;
            refused(c);
        };
    }
    // The object goes first: its orderly stream end still reports to the records below.
    ~Chat() { object.reset(); }
    // This routes the connection through an HTTP CONNECT proxy on loopback. Proxy authentication
    // is turned on only when a user name is given. An empty user against authProxy therefore sends
    // no credentials, and the proxy answers 407.
    void ViaProxy(const TinyproxyPeer& proxy, const QString& user = {}, const QString& password = {}) {
        TJabberSettings& s = object->PersonalJabberSettings;
        s.ProxyType = P_HTTPS;
        s.ProxyHost = "127.0.0.1";
        s.ProxyPort = static_cast<uint16_t>(proxy.Port());
        s.ProxyAuth = !user.isEmpty();
        s.ProxyUser = user;
        s.ProxyPassword = password;
    }
    // Returns false when the object is not both registered and logged in within 20 s. It does not
    // disconnect on timeout; the Chat destructor ends the object.
    bool SignIn() {
        object->Connect();
        return WaitUntil([this] { return registered && object->IsLoggedIn(); }, 20s);
    }
};

// The GS2 header of the client's first SCRAM message ("n,,", "y,,", "p=type,,").
QByteArray AuthGs2Header(const Chat& chat) {
    // The first sent packet starting with "<auth" carries the SCRAM client-first message in Base64
    // between its first '>' and the next '<'. Everything before "n=" is the GS2 header. For
    // example, "p=tls-unique,,n=alice,r=..." gives "p=tls-unique,,". With no auth packet the
    // result is empty.
    for (const QByteArray& packet : chat.outgoing) {
        if (!packet.startsWith("<auth")) continue;
        const qsizetype start = packet.indexOf('>') + 1;
        const QByteArray first =
            QByteArray::fromBase64(packet.mid(start, packet.indexOf('<', start) - start));
        return first.left(first.indexOf("n="));
    }
    return {};
}

class ChatWithEjabberd : public ::testing::Test {
protected:
    // _JabberError and _JabberAuthResult are globals that outlive a test. Several tests wait for
    // _JabberError to become non-empty, so a value left over from an earlier test would end that
    // wait at once.
    void SetUp() override {
        ASSERT_NE(peers, nullptr);
        if (!peers->skip.empty()) GTEST_SKIP() << peers->skip;
        ASSERT_TRUE(peers->failure.empty()) << peers->failure;
        _JabberError.clear();
        _JabberAuthResult.clear();
    }
};

}  // namespace

// This covers a full round against the service's own server: DIGEST-MD5 without TLS, the bound
// full JID with its resource, and the roster item that AddContacts created with subscription both.
// It also checks presence seen by each side, a message each way, and bob's presence disappearing
// once he disconnects.
TEST_F(ChatWithEjabberd, SignInRosterPresenceAndMessagesBothWays) {
    Chat alice("alice", "alicepw");
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    EXPECT_TRUE(_ChatAvailable);
    EXPECT_EQ(alice.object->SaslMechanism(), QStringLiteral("DIGEST-MD5"));  // as the service's server has it
    EXPECT_FALSE(alice.object->TlsActive());
    EXPECT_EQ(alice.object->jbFullJID, QStringLiteral("alice@localhost/Тестовый пользователь"));
    // The roster arrives only some time after sign-in, so the test polls for it instead of
    // checking at once.
    ASSERT_TRUE(WaitUntil([&] { return alice.object->Rosters().FindItemJID("bob@localhost"); }, 10s));
    EXPECT_EQ(alice.object->Rosters().FindItemJID("bob@localhost")->FSubscription, tssBoth);

    Chat bob("bob", "bobpw");
    ASSERT_TRUE(bob.SignIn()) << _JabberError.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return alice.object->OnLine.contains("bob"); }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return bob.object->OnLine.contains("alice"); }, 10s));

    // The text holds <, &, and both kinds of quote. The equality check on bob's side only passes
    // if sending escapes them and receiving turns them back unchanged.
    const QString text = QStringLiteral("Привет, <b>Боб</b> & \"друзья\" 'ok'");
    alice.object->SendMessage("bob", text);  // the domain is added
    ASSERT_TRUE(WaitUntil([&] { return !bob.messages.empty(); }, 10s));
    EXPECT_EQ(bob.messages.front(), "alice@localhost|" + text + "|Тестовый пользователь");

    bob.object->SendMessage("alice@localhost", "answer");
    ASSERT_TRUE(WaitUntil([&] { return !alice.messages.empty(); }, 10s));
    EXPECT_EQ(alice.messages.front(), QStringLiteral("bob@localhost|answer|Тестовый пользователь"));

    bob.object->Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return !alice.object->OnLine.contains("bob"); }, 10s));
    EXPECT_TRUE(_JabberError.isEmpty()) << _JabberError.toStdString();
}

// bob sends raw IQ gets to alice's full JID. alice's object must answer both queries. bob's
// incoming bytes are matched by their ids and by the contents of the answers.
TEST_F(ChatWithEjabberd, AnswersDiscoAndVersionQueriesFromAnotherClient) {
    Chat alice("alice", "alicepw");
    Chat bob("bob", "bobpw");
    ASSERT_TRUE(alice.SignIn());
    ASSERT_TRUE(bob.SignIn());
    const QString to = alice.object->jbFullJID;
    bob.object->SendStr("<iq type='get' to='" + to +
                        "' id='disco1'><query "
                        "xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    bob.object->SendStr("<iq type='get' to='" + to + "' id='ver1'><query xmlns='jabber:iq:version'/></iq>");
    ASSERT_TRUE(
        WaitUntil([&] { return bob.incoming.contains("ver1") && bob.incoming.contains("disco1"); }, 10s));
    // Either quote style is accepted because what bob receives may be written out again by the
    // server, not passed on byte for byte.
    EXPECT_TRUE(bob.incoming.contains("<feature var='jabber:iq:version'/>") ||
                bob.incoming.contains("<feature var=\"jabber:iq:version\"/>"));
    EXPECT_TRUE(bob.incoming.contains("<name>WrenBots</name>"));
    EXPECT_TRUE(bob.incoming.contains("<version>0.5.0.1</version>"));
}

// The keep-alive interval is cut to 1 s. During 1.2 s before Connect, one tick would be due, yet
// nothing may be sent. After sign-in, the last packet sent must become the " \t " keep-alive.
TEST_F(ChatWithEjabberd, SendsKeepAlivesOnlyWhileSignedIn) {
    Chat alice("alice", "alicepw");
    alice.object->TimerKeepAlive.setInterval(1000);  // 15 s in service
    RunEvents(1200ms);
    EXPECT_TRUE(alice.outgoing.empty());  // not connected: nothing goes out
    ASSERT_TRUE(alice.SignIn());
    ASSERT_TRUE(WaitUntil([&] { return alice.outgoing.back() == " \t "; }, 10s));
    alice.object->SendMessage("bob", "still here");  // the connection is still good after keep-alives
    EXPECT_TRUE(alice.object->IsLoggedIn());
}

// With the reconnect timer at 200 ms, the 1.5 s wait spans several periods, yet refusals must stay
// at 1. A refusal stops the timer instead of retrying. A fresh Connect tries once more, and a
// corrected password on the same object then signs in.
TEST_F(ChatWithEjabberd, AWrongPasswordIsRefusedOnceAndNotTriedAgainUntilTheNextSignIn) {
    Chat alice("alice", "wrong");
    alice.object->TimerReconnect.setInterval(200);  // 5 s in service: several periods pass below
    alice.object->Connect();
    ASSERT_TRUE(WaitUntil([&] { return alice.refusals == 1; }, 20s));
    EXPECT_EQ(_JabberAuthResult, QStringLiteral("not-authorized"));
    EXPECT_EQ(_JabberError, "ERR_PROTOCOL. " + QString::fromUtf8(kErrRefusedNoRetry));
    EXPECT_FALSE(_ChatAvailable);
    EXPECT_FALSE(alice.registered);
    EXPECT_FALSE(alice.object->TimerReconnect.isActive());
    RunEvents(1500ms);  // the server's lock-out rules would count every further try
    EXPECT_EQ(alice.refusals, 1);
    EXPECT_FALSE(alice.object->IsConnecting());

    // A new sign-in tries again, with whatever credentials it brings.
    alice.object->Connect();
    ASSERT_TRUE(WaitUntil([&] { return alice.refusals == 2; }, 20s));
    // The next Connect, inside SignIn, uses the changed password. This shows that settings are
    // read on each sign-in, not kept from the first one.
    alice.object->PersonalJabberSettings.JIDPassword = "alicepw";
    EXPECT_TRUE(alice.SignIn()) << _JabberError.toStdString();
}

// alice goes through the open proxy, bob through the one that needs credentials. A message bob
// sends over his tunnel then reaches alice over hers.
TEST_F(ChatWithEjabberd, SignsInThroughAnOpenProxyAndAProxyWithCredentials) {
    Chat alice("alice", "alicepw");
    alice.ViaProxy(peers->openProxy);
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();

    Chat bob("bob", "bobpw");
    bob.ViaProxy(peers->authProxy, "puser", "ppass");
    ASSERT_TRUE(bob.SignIn()) << _JabberError.toStdString();
    bob.object->SendMessage("alice", "через прокси");
    ASSERT_TRUE(WaitUntil([&] { return !alice.messages.empty(); }, 10s));
    EXPECT_EQ(alice.messages.front(), QStringLiteral("bob@localhost|через прокси|Тестовый пользователь"));
}

// A proxy refusal comes back as ERR_SOCKET with the HTTP status line. Unlike a SASL refusal, it
// leaves the reconnect timer running. Each row builds a new Chat after clearing _JabberError,
// because the wait ends on any non-empty error.
TEST_F(ChatWithEjabberd, AProxyRefusalIsReportedAsASocketError) {
    struct Row {
        QString user, password, error;
    };
    const Row rows[] = {
        {"", "", "ERR_SOCKET. HTTP вернул неверный статус: 407 Proxy Authentication Required"},
        {"puser", "nope", "ERR_SOCKET. HTTP вернул неверный статус: 401 Unauthorized"},
    };
    for (const Row& r : rows) {
        _JabberError.clear();
        Chat alice("alice", "alicepw");
        alice.ViaProxy(peers->authProxy, r.user, r.password);
        alice.object->Connect();
        ASSERT_TRUE(WaitUntil([&] { return !_JabberError.isEmpty(); }, 10s));
        EXPECT_EQ(_JabberError, r.error);
        EXPECT_FALSE(alice.registered);
        EXPECT_TRUE(alice.object->TimerReconnect.isActive());
    }
}

// The vela-chat tool runs as a separate process and signs in as bob. It takes its password from
// VELA_CHAT_PASSWORD, sends one message to alice and exits. The second row adds --ca so the tool
// trusts the stock server's test CA. Each row checks the mechanism and TLS text the tool prints,
// and that alice, signed in to the same server, receives the message.
TEST_F(ChatWithEjabberd, TheCommandLineToolSendsAMessage) {
    struct Row {
        const EjabberdPeer* server;
        QStringList extra;
        QString shown;  // how the tool reports the sign-in
    };
    const Row rows[] = {
        {&peers->xmpp, {}, "(DIGEST-MD5, TLS off)"},
        {&peers->stock,
         {"--ca", QString::fromStdString(peers->stock.CAFile())},
         "(SCRAM-SHA-256-PLUS, TLS on)"},
    };
    for (const Row& r : rows) {
        Chat alice("alice", "alicepw", r.server);
        alice.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(peers->stock.CAFile());
        ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELA_CHAT_PASSWORD", "bobpw");
        tool.setProcessEnvironment(env);
        tool.start(QString::fromStdString((vela::test::BinaryDir() / "tools/vela-chat/vela-chat").string()),
                   QStringList{"--host", "127.0.0.1", "--port", QString::number(r.server->Port()), "--jid",
                               "bob@localhost", "--to", "alice", "--send", "из терминала", "--exit",
                               "--timeout", "20"} +
                       r.extra);
        ASSERT_TRUE(tool.waitForStarted(10000));
        // The test polls the process state instead of calling waitForFinished, so alice's object
        // keeps handling its connection while the tool runs.
        ASSERT_TRUE(WaitUntil([&] { return tool.state() == QProcess::NotRunning; }, 30s));
        const QString output = QString::fromUtf8(tool.readAllStandardOutput());
        EXPECT_EQ(tool.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[online] bob@localhost/")) << output.toStdString();
        EXPECT_TRUE(output.contains(r.shown)) << output.toStdString();
        // Messages stored while alice was offline (the servers keep them) may come first.
        const QString expected = QStringLiteral("bob@localhost|из терминала|Тестовый пользователь");
        EXPECT_TRUE(WaitUntil(
            [&] {
                return std::find(alice.messages.begin(), alice.messages.end(), expected) !=
                       alice.messages.end();
            },
            10s));
    }
}

// Freeze keeps the server from answering, and with a 1 s keep-alive the loss must be noticed. The
// server is thawed before noticed is asserted, because a failing ASSERT returns at once and would
// leave it frozen for every later test. Afterwards the object must sign in again by itself.
TEST_F(ChatWithEjabberd, AFrozenServerIsNoticedAndTheClientComesBackWhenItRunsAgain) {
    Chat alice("alice", "alicepw");
    alice.object->TimerKeepAlive.setInterval(1000);  // 15 s in service: gone within two periods
    ASSERT_TRUE(alice.SignIn());
    ASSERT_TRUE(peers->xmpp.Freeze(true));
    const bool noticed = WaitUntil([&] { return !alice.registered; }, 30s);
    ASSERT_TRUE(peers->xmpp.Freeze(false));
    ASSERT_TRUE(noticed);
    EXPECT_FALSE(_ChatAvailable);
    EXPECT_EQ(_JabberError, "ERR_PROTOCOL. " + QString::fromUtf8(kErrNoAnswer));
    EXPECT_TRUE(WaitUntil([&] { return alice.registered && alice.object->IsLoggedIn(); }, 60s));
}

// alice's object has nothing that serves vCard requests. bob's request with id vc1 must still get
// an answer, and that answer must carry service-unavailable.
TEST_F(ChatWithEjabberd, RequestsFromAnotherClientThatNobodyServesGetAnError) {
    Chat alice("alice", "alicepw");
    Chat bob("bob", "bobpw");
    ASSERT_TRUE(alice.SignIn());
    ASSERT_TRUE(bob.SignIn());
    bob.object->SendStr("<iq type='get' to='" + alice.object->jbFullJID +
                        "' id='vc1'><vCard xmlns='vcard-temp'/></iq>");
    ASSERT_TRUE(WaitUntil([&] { return bob.incoming.contains("vc1"); }, 10s));
    EXPECT_TRUE(bob.incoming.contains("service-unavailable")) << bob.incoming.toStdString();
}

// Against the stock server, the client must use STARTTLS, then SCRAM-SHA-256-PLUS bound with
// tls-unique. The first lambda gives the index of the first sent packet containing a text, or the
// packet count when there is none. The check at the end therefore also fails when starttls never
// went out.
TEST_F(ChatWithEjabberd, SignsInWithScramInsideTlsToAStockServer) {
    Chat alice("alice", "alicepw", &peers->stock);
    alice.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(peers->stock.CAFile());
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    // Bound to the TLS channel: the server announces no binding types, so the default one.
    EXPECT_EQ(alice.object->SaslMechanism(), QStringLiteral("SCRAM-SHA-256-PLUS"));
    EXPECT_TRUE(alice.object->TlsActive());
    EXPECT_EQ(AuthGs2Header(alice), "p=tls-unique,,");
    // This server takes tls-unique as the client's Finished message under TLS 1.3 as well.
    EXPECT_TRUE(alice.object->TlsDescription().startsWith("TLSv1.3"))
        << alice.object->TlsDescription().toStdString();
    const auto first = [&](const char* what) {
        return std::find_if(alice.outgoing.begin(), alice.outgoing.end(),
                            [what](const QByteArray& p) { return p.contains(what); }) -
               alice.outgoing.begin();
    };
    // When no auth packet was sent, its index is the packet count, so this still holds only if
    // starttls was actually sent.
    EXPECT_LT(first("<starttls"), first("<auth"));  // the password exchange only inside TLS

    // The extra CA file may also come from the environment the exchange reads.
    qputenv(kExtraCAFileEnv, QByteArray::fromStdString(peers->stock.CAFile()));
    Chat bob("bob", "bobpw", &peers->stock);
    const bool bobIn = bob.SignIn();
    qunsetenv(kExtraCAFileEnv);
    ASSERT_TRUE(bobIn) << _JabberError.toStdString();
    EXPECT_TRUE(bob.object->TlsActive());
    bob.object->SendMessage("alice", "внутри TLS");
    ASSERT_TRUE(WaitUntil([&] { return !alice.messages.empty(); }, 10s));
    EXPECT_EQ(alice.messages.front(), QStringLiteral("bob@localhost|внутри TLS|Тестовый пользователь"));
}

// The stock server's plain port offers no STARTTLS. SCRAM then runs without channel binding and
// the GS2 header is "n,,". When RequireTls is set, the client must stop with kErrTlsRequired and
// never register.
TEST_F(ChatWithEjabberd, SignsInWithScramWithoutTlsWhereNoneIsOfferedUnlessTlsIsRequired) {
    Chat alice("alice", "alicepw", &peers->stock);
    alice.object->PersonalJabberSettings.Port = static_cast<uint16_t>(peers->stock.PlainPort());
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    EXPECT_EQ(alice.object->SaslMechanism(), QStringLiteral("SCRAM-SHA-256"));
    EXPECT_FALSE(alice.object->TlsActive());
    EXPECT_EQ(AuthGs2Header(alice), "n,,");  // nothing to bind to without TLS
    alice.object->Disconnect();

    _JabberError.clear();
    Chat bob("bob", "bobpw", &peers->stock);
    bob.object->PersonalJabberSettings.Port = static_cast<uint16_t>(peers->stock.PlainPort());
    bob.object->PersonalJabberSettings.RequireTls = true;
    bob.object->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !_JabberError.isEmpty(); }, 20s));
    EXPECT_EQ(_JabberError, "ERR_PROTOCOL. " + QString::fromUtf8(kErrTlsRequired));
    EXPECT_FALSE(bob.registered);
}

// Without ExtraCAFile or the environment variable, the stock server's certificate must be refused.
// This is reported as ERR_SOCKET and leaves the reconnect timer active.
TEST_F(ChatWithEjabberd, RefusesACertificateFromAnUnknownAuthority) {
    qunsetenv(kExtraCAFileEnv);
    Chat alice("alice", "alicepw", &peers->stock);  // the test CA is not trusted here
    alice.object->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !_JabberError.isEmpty(); }, 20s));
    EXPECT_TRUE(_JabberError.startsWith("ERR_SOCKET. TLS: certificate of localhost refused"))
        << _JabberError.toStdString();
    EXPECT_FALSE(alice.registered);
    EXPECT_TRUE(alice.object->TimerReconnect.isActive());
    alice.object->Disconnect();
}

// STARTTLS and the channel-bound SCRAM mechanism must also work inside a CONNECT tunnel.
TEST_F(ChatWithEjabberd, RunsTlsThroughTheProxyTunnel) {
    Chat alice("alice", "alicepw", &peers->stock);
    alice.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(peers->stock.CAFile());
    alice.ViaProxy(peers->openProxy);
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    EXPECT_TRUE(alice.object->TlsActive());
    EXPECT_EQ(alice.object->SaslMechanism(), QStringLiteral("SCRAM-SHA-256-PLUS"));
}

// The Tls12Port listener ends up at TLS 1.2, as the check on TlsDescription shows. The sign-in
// must still bind to the channel with tls-unique.
TEST_F(ChatWithEjabberd, BindsTheSignInToTls12AsWell) {
    Chat alice("alice", "alicepw", &peers->stock);
    alice.object->PersonalJabberSettings.Port = static_cast<uint16_t>(peers->stock.Tls12Port());
    alice.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(peers->stock.CAFile());
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    EXPECT_TRUE(alice.object->TlsDescription().startsWith("TLSv1.2 "))
        << alice.object->TlsDescription().toStdString();
    EXPECT_EQ(alice.object->SaslMechanism(), QStringLiteral("SCRAM-SHA-256-PLUS"));
    EXPECT_EQ(AuthGs2Header(alice), "p=tls-unique,,");
}

TEST_F(ChatWithEjabberd, PreparesUserNameAndPasswordWithSaslPrep) {
    struct Row {
        const char* name;
        const EjabberdPeer* server;
        QString password;
        bool signedIn;
    };
    // The server stored "alicepw": the soft hyphen and the zero-width joiner are mapped to nothing, on
    // the client for SCRAM, on the server too for PLAIN.
    const Row rows[] = {
        {"SCRAM, soft hyphen", &peers->stock, QStringLiteral("alice\u00ADpw"), true},
        {"PLAIN, zero-width joiner", &peers->plainOnly, QStringLiteral("alice\u200Dpw"), true},
        {"SCRAM, prohibited character", &peers->stock, QStringLiteral("alicepw\u0007"), false},
    };
    // Each row gets its own Chat, so no state carries over between rows. Rows that should sign in
    // just do so. The refused row instead waits for the kErrSaslPrep error and checks that no auth
    // packet left the client. The password is refused before any of it is sent.
    for (const Row& r : rows) {
        _JabberError.clear();
        Chat alice("alice", r.password, r.server);
        alice.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(r.server->CAFile());
        if (r.signedIn) {
            EXPECT_TRUE(alice.SignIn()) << r.name << ": " << _JabberError.toStdString();
            continue;
        }
        alice.object->Connect();
        ASSERT_TRUE(WaitUntil([&] { return !_JabberError.isEmpty(); }, 20s)) << r.name;
        EXPECT_TRUE(_JabberError.startsWith("ERR_PROTOCOL. " + QString::fromUtf8(kErrSaslPrep)))
            << r.name << ": " << _JabberError.toStdString();
        EXPECT_FALSE(std::any_of(alice.outgoing.begin(), alice.outgoing.end(), [](const QByteArray& p) {
            return p.startsWith("<auth");
        })) << r.name;  // nothing of the password went out
        alice.object->Disconnect();
    }
}

// The plainOnly server offers only PLAIN. Inside TLS the client accepts it. On the plain port, the
// client turns it down and reports kErrNoMechanism followed by the offered mechanism. The second
// Chat is named bob but signs in as alice.
TEST_F(ChatWithEjabberd, SignsInWithPlainInsideTlsOnlyToAServerThatAllowsNothingElse) {
    Chat alice("alice", "alicepw", &peers->plainOnly);
    alice.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(peers->plainOnly.CAFile());
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    EXPECT_EQ(alice.object->SaslMechanism(), QStringLiteral("PLAIN"));
    EXPECT_TRUE(alice.object->TlsActive());
    alice.object->Disconnect();

    // The same server without TLS: PLAIN is offered and refused by the client, the password stays home.
    _JabberError.clear();
    Chat bob("alice", "alicepw", &peers->plainOnly);
    bob.object->PersonalJabberSettings.Port = static_cast<uint16_t>(peers->plainOnly.PlainPort());
    bob.object->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !_JabberError.isEmpty(); }, 20s));
    EXPECT_EQ(_JabberError, "ERR_PROTOCOL. " + QString::fromUtf8(kErrNoMechanism) + "PLAIN");
    EXPECT_FALSE(bob.registered);
    EXPECT_FALSE(std::any_of(bob.outgoing.begin(), bob.outgoing.end(),
                             [](const QByteArray& p) { return p.startsWith("<auth"); }));
    bob.object->Disconnect();
}

// gina has never signed in, so the service's own server must store alice's message. The message
// must leave WaitingMessages with no bounce reported, and reach gina when she first signs in.
TEST_F(ChatWithEjabberd, TheServicesOwnServerKeepsAMessageForAContactWhoIsOfflineUntilHeSignsIn) {
    Chat alice("alice", "alicepw");
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    std::vector<QString> bounced;
    alice.object->FOnJabberMessageBounced = [&](TWrenJabberClient*, uint64_t, const QString& why) {
        bounced.push_back(why);
    };
    const QString text = QStringLiteral("Пока вас не было");
    alice.object->SendMessage("gina", text);  // gina has never signed in
    ASSERT_TRUE(WaitUntil([&] { return alice.object->WaitingMessages().empty(); }, 20s));
    // Whatever the server would bounce comes back before its answer to this ping.
    alice.object->SendStr(
        "<iq type='get' id='after_offline' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_TRUE(WaitUntil([&] { return alice.incoming.contains("after_offline"); }, 10s));
    EXPECT_TRUE(bounced.empty()) << bounced.front().toStdString();

    Chat gina("gina", "ginapw");
    ASSERT_TRUE(gina.SignIn()) << _JabberError.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !gina.messages.empty(); }, 20s));
    EXPECT_EQ(gina.messages.front(), "alice@localhost|" + text + "|Тестовый пользователь");
}

// plainOnly bounces a message to an offline contact with service-unavailable. fate records the
// order of events. The bounce must come first, and the id must stay in WaitingMessages. Once bob
// signs in, the message is sent again, delivered once and acknowledged, and the waiting list
// empties.
TEST_F(ChatWithEjabberd, AMessageBouncedByAServerWithoutOfflineStorageGoesAgainWhenItsRecipientComesOnline) {
    // This server stores nothing for offline contacts: a message to one comes back as service-unavailable.
    Chat alice("alice", "alicepw", &peers->plainOnly);
    alice.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(peers->plainOnly.CAFile());
    ASSERT_TRUE(alice.SignIn()) << _JabberError.toStdString();
    std::vector<QString> fate;
    alice.object->FOnJabberMessageBounced = [&](TWrenJabberClient*, uint64_t id, const QString& why) {
        fate.push_back(QStringLiteral("bounced %1 %2").arg(id).arg(why));
    };
    alice.object->FOnJabberMessageAcked = [&](TWrenJabberClient*, uint64_t id) {
        fate.push_back(QStringLiteral("acked %1").arg(id));
    };
    const QString text = QStringLiteral("Вы здесь?");
    const uint64_t id = alice.object->SendMessage("bob", text);
    ASSERT_TRUE(WaitUntil([&] { return !fate.empty(); }, 20s));
    EXPECT_TRUE(fate.front().startsWith(QStringLiteral("bounced %1 service-unavailable").arg(id)))
        << fate.front().toStdString();
    EXPECT_EQ(alice.object->WaitingMessages(), std::vector<uint64_t>{id});  // kept, not taken as sent

    Chat bob("bob", "bobpw", &peers->plainOnly);
    bob.object->PersonalJabberSettings.ExtraCAFile = QString::fromStdString(peers->plainOnly.CAFile());
    ASSERT_TRUE(bob.SignIn()) << _JabberError.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !bob.messages.empty(); }, 20s));
    EXPECT_EQ(bob.messages.front(), "alice@localhost|" + text + "|Тестовый пользователь");
    ASSERT_TRUE(WaitUntil([&] { return fate.back() == QStringLiteral("acked %1").arg(id); }, 20s));
    EXPECT_TRUE(alice.object->WaitingMessages().empty());
    // Exactly one copy reaches bob: the resend after the bounce adds none.
    EXPECT_EQ(bob.messages.size(), 1u);
}

// 80 messages of just over 18000 characters each come to about 1.44 million characters. Their
// numbered prefixes make each one distinct, so both loss and reordering show up. The plain port
// keeps TLS out, so the socket reads split stanzas at arbitrary points.
TEST_F(ChatWithEjabberd, ABurstOfMessagesOverAMegabyteArrivesWhole) {
    // Without TLS the reads end wherever the socket's buffer does, mostly inside a stanza.
    Chat carol("carol", "carolpw", &peers->stock);
    carol.object->PersonalJabberSettings.Port = static_cast<uint16_t>(peers->stock.PlainPort());
    ASSERT_TRUE(carol.SignIn()) << _JabberError.toStdString();

    // Another client sends 80 messages of 18 KB while carol's program is busy (no events run here
    // until it is done): the server then hands them over back to back, as it does with offline ones.
    const int count = 80;
    // For example, text(3) is "№3 " followed by 18000 'x'.
    auto text = [](int i) { return QStringLiteral("№%1 ").arg(i) + QString(18000, QLatin1Char('x')); };
    QStringList args{"--host", "127.0.0.1",      "--port", QString::number(peers->stock.PlainPort()),
                     "--jid",  "dave@localhost", "--to",   "carol",
                     "--exit", "--timeout",      "20"};
    for (int i = 0; i < count; ++i)
        args << "--send" << text(i);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELA_CHAT_PASSWORD", "davepw");
    tool.setProcessEnvironment(env);
    tool.start(QString::fromStdString((vela::test::BinaryDir() / "tools/vela-chat/vela-chat").string()),
               args);
    // waitForFinished blocks here, so carol's object reads nothing until the tool has sent
    // everything.
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardOutput().left(2000).toStdString();

    EXPECT_TRUE(WaitUntil([&] { return carol.messages.size() >= static_cast<size_t>(count); }, 60s))
        << carol.messages.size() << " of " << count << "; " << _JabberError.toStdString();
    EXPECT_TRUE(_JabberError.isEmpty()) << _JabberError.toStdString();
    // This asserts the count before the loop indexes carol.messages by i.
    ASSERT_EQ(carol.messages.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(carol.messages[i], "dave@localhost|" + text(i) + "|Тестовый пользователь") << i;
    EXPECT_TRUE(carol.object->IsLoggedIn());
}

// erin connects through a LinkRelay, while frank connects directly. In each row, one direction of
// erin's link is made to swallow data while she sends to frank, then the link is cut. Whether the
// session is resumed or rebuilt, frank must end up with exactly one copy. erin's waiting list must
// empty, and the relay must see exactly two connections.
TEST_F(ChatWithEjabberd, AMessageWrittenIntoALinkThatDiesReachesTheOtherSideOnce) {
    struct Row {
        const char* name;
        bool serverGotIt;     // the message reached the server, only its acknowledgement was lost
        bool sessionRemoved;  // the server's administrator ended the session: resumption is refused
    };
    const Row rows[] = {
        {"lost on the way, session taken back", false, false},
        {"delivered, acknowledgement lost, session taken back", true, false},
        {"lost on the way, resumption refused", false, true},
    };
    Chat frank("frank", "frankpw", &peers->stock);
    frank.object->PersonalJabberSettings.Port = static_cast<uint16_t>(peers->stock.PlainPort());
    ASSERT_TRUE(frank.SignIn()) << _JabberError.toStdString();
    for (const Row& r : rows) {
        _JabberError.clear();
        LinkRelay link(peers->stock.PlainPort());
        Chat erin("erin", "erinpw", &peers->stock);
        erin.object->PersonalJabberSettings.Port = static_cast<uint16_t>(link.Port());
        // In the refused row, the reconnect interval is set so long that erin cannot come back
        // before the administrator ends her session. After the kick it is set back to 200 ms.
        erin.object->TimerReconnect.setInterval(r.sessionRemoved ? 600000 : 200);  // 5 s in service
        ASSERT_TRUE(erin.SignIn()) << r.name << ": " << _JabberError.toStdString();
        ASSERT_TRUE(WaitUntil([&] { return erin.object->CanResume(); }, 10s))
            << r.name << erin.incoming.toStdString();  // offered and on

        const QString text = QStringLiteral("через обрыв: ") + r.name;
        auto received = [&] {
            return std::count(frank.messages.begin(), frank.messages.end(),
                              "erin@localhost|" + text + "|Тестовый пользователь");
        };
        (r.serverGotIt ? link.SwallowDown : link.SwallowUp) = true;
        const uint64_t id = erin.object->SendMessage("frank", text);
        if (r.serverGotIt)
            ASSERT_TRUE(WaitUntil([&] { return received() == 1; }, 10s)) << r.name;
        else
            ASSERT_TRUE(WaitUntil([&] { return erin.outgoing.back().contains("<r "); }, 10s)) << r.name;
        EXPECT_EQ(erin.object->WaitingMessages(), std::vector<uint64_t>{id}) << r.name;
        link.Cut();
        ASSERT_TRUE(WaitUntil([&] { return !erin.registered; }, 10s)) << r.name;
        if (r.sessionRemoved) {
            ASSERT_TRUE(
                peers->stock.Ctl({"kick_session", "erin", "localhost", "Тестовый пользователь", "test"}))
                << r.name;
            erin.object->TimerReconnect.setInterval(200);
        }
        ASSERT_TRUE(WaitUntil([&] { return erin.registered && erin.object->WaitingMessages().empty(); }, 30s))
            << r.name << ": " << _JabberError.toStdString();
        // Resumption is expected exactly when the session was not removed. Either way, the message
        // must arrive once.
        EXPECT_EQ(erin.object->Resumed(), !r.sessionRemoved) << r.name;
        EXPECT_EQ(link.Connections, 2) << r.name;
        // Whatever the server routes to frank before answering his ping has reached him.
        frank.object->SendStr("<iq type='get' id='after_" + QString::number(id) +
                              "' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>");
        ASSERT_TRUE(
            WaitUntil([&] { return frank.incoming.contains("after_" + QByteArray::number(id)); }, 10s));
        ASSERT_TRUE(WaitUntil([&] { return received() >= 1; }, 10s)) << r.name;
        EXPECT_EQ(received(), 1) << r.name;
        // Each row uses a new erin object, whose ids may repeat. Clearing frank's record keeps an
        // earlier row's ping reply from matching.
        frank.incoming.clear();
    }
}

// Last: the server goes away under a signed-in client and comes back.
TEST_F(ChatWithEjabberd, ComesBackOnlineByItselfAfterTheServerRestarts) {
    Chat alice("alice", "alicepw");
    ASSERT_TRUE(alice.SignIn());
    // This must run last because it kills the shared server. alice keeps her settings, so coming
    // back online needs the server restarted where she can reach it again.
    peers->xmpp.Stop(/*kill=*/true);
    ASSERT_TRUE(WaitUntil([&] { return !alice.registered; }, 10s));
    EXPECT_FALSE(_ChatAvailable);
    std::string why;
    ASSERT_TRUE(peers->xmpp.Restart(&why)) << why;
    EXPECT_TRUE(WaitUntil([&] { return alice.registered && alice.object->IsLoggedIn(); }, 30s));
    EXPECT_TRUE(_ChatAvailable);
}
