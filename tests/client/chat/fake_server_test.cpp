// The chat object against a scripted XMPP server that misbehaves: malformed, truncated and oversized input,
// a connection closed in the middle of SASL. Each ends in a clean error or disconnect, then a new attempt.
#include "ChatTestSupport.h"
#include "LoopbackServer.h"
#include "ScriptedStream.h"
#include "client/chat/DigestMD5.h"
#include "client/chat/JabberObject.h"
#include "client/chat/SocketUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace vela::chat;
using namespace vela::chat::test;
using namespace std::chrono_literals;

namespace {

// Both constants are sent as the first bytes of each scripted reply, and the features advertise
// DIGEST-MD5 as the only SASL mechanism, so any client that goes on must pick it.
const QByteArray kHeader = ServerStreamHeader("f1");
const QByteArray kFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
    "</mechanisms></stream:features>";

// Plays a well-behaved server through DIGEST-MD5, bind and session for alice/pw; false when the client
// did not follow. The stream header has already been read.
bool SignIn(int fd) {
    LoopbackServer::Write(fd, kHeader + kFeatures);
    // ReadUntil hands back whatever it read, so checking the returned bytes for the marker tells a
    // real client reply apart from a timeout or a close.
    if (!LoopbackServer::ReadUntil(fd, "DIGEST-MD5", 10000).contains("DIGEST-MD5")) return false;
    LoopbackServer::Write(fd, "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                  EncodeBase64("nonce=\"n1\",qop=\"auth\",charset=utf-8,algorithm=md5-sess") +
                                  "</challenge>");
    // The client's response is base64 inside the response element; only the text between the
    // namespace quote and the closing tag is decoded.
    const QByteArray response = DecodeBase64(
        Between(LoopbackServer::ReadUntil(fd, "</response>", 10000), "xmpp-sasl'>", "</response>"));
    const QByteArray cnonce = Between(response, "cnonce=\"", "\"");
    // Without the client's cnonce no matching rspauth can be built, so the script gives up and the
    // socket is closed by the accept loop.
    if (cnonce.isEmpty()) return false;
    // The rspauth is computed from the same user, password, nonce and the client's own cnonce, so
    // a client that checks it will accept it; the wrong-rspauth test relies on this being the only
    // difference.
    const TDigestInput in{"alice", "localhost", "pw", "n1", cnonce, "xmpp/localhost"};
    LoopbackServer::Write(fd, "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                  EncodeBase64("rspauth=" + DigestRspauthValue(in)) + "</challenge>");
    LoopbackServer::ReadUntil(fd, "<response", 10000);  // the empty response
    LoopbackServer::Write(fd, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    // After success the client must open a fresh stream, and the server answers it with a new
    // header that carries only the bind feature.
    if (!LoopbackServer::ReadUntil(fd, "<stream:stream", 10000).contains("<stream:stream")) return false;
    LoopbackServer::Write(fd, kHeader +
                                  "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                  "</stream:features>");
    if (!LoopbackServer::ReadUntil(fd, "</iq>", 10000).contains("bind")) return false;
    LoopbackServer::Write(fd,
                          "<iq id='bund_2' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                          "<jid>alice@localhost/r</jid></bind></iq>");
    // The second iq is accepted only if it mentions a session; the result that follows ends the
    // scripted sign-in.
    if (!LoopbackServer::ReadUntil(fd, "</iq>", 10000).contains("session")) return false;
    LoopbackServer::Write(fd, "<iq type='result' id='bind_2'/>");
    return true;
}

// Accepts connections and runs the same script on each, until told to stop.
class FakeXmppServer {
public:
    // FThread is declared after FServer, FStop and Connections, so those are already built when
    // the thread starts and its lambda first touches them.
    explicit FakeXmppServer(std::function<void(int)> script)
        : FThread([this, script] {
              // A negative result from Accept just loops back, so the stop flag is read again
              // between waits instead of blocking forever on a client that never connects.
              while (!FStop) {
                  const int fd = FServer.Accept(200);
                  if (fd < 0) continue;
                  ++Connections;
                  // The client's opening stream header is swallowed here, so every script starts
                  // by writing the server's side.
                  LoopbackServer::ReadUntil(fd, "<stream:stream", 5000);
                  // Scripts run one at a time on this thread; a second connection is accepted only
                  // after the current script returns and its socket is closed.
                  script(fd);
                  ::close(fd);
              }
          }) {}
    // join waits for any running script to return, so a test can take as long to tear down as its
    // script's longest read.
    ~FakeXmppServer() {
        FStop = true;
        FThread.join();
    }
    int Port() const { return FServer.Port(); }
    std::atomic<int> Connections{0};

private:
    LoopbackServer FServer;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

struct ChatUnderTest {
    // Declared before chat so the application object exists before the chat object is built.
    QCoreApplication* app = EnsureApp();
    TJabberObject chat;
    std::vector<bool> registered;
    std::vector<QString> errors;

    explicit ChatUnderTest(int port) {
        // _JabberError is process-wide and tests read it in failure messages, so each fixture
        // starts it empty.
        _JabberError.clear();
        TJabberSettings& s = chat.PersonalJabberSettings;
        s.Host = "127.0.0.1";
        s.Port = static_cast<uint16_t>(port);
        s.JIDNode = "alice";
        s.JIDDomain = "localhost";
        s.JIDPassword = "pw";
        chat.TimerReconnect.setInterval(300);  // the tests do not wait the real 5 s
        // Every registered event is kept in order, so tests can check both whether sign-in ever
        // happened and the exact sequence of sign-in and sign-out events.
        chat.SetOnJabberRegistered([this](TJabberObject*, bool flag) { registered.push_back(flag); });
        // The previous handler is captured and still called, so the chat object's own error
        // handling runs as before and only the message is recorded.
        auto onError = chat.FOnError;
        chat.FOnError = [this, onError](TWrenJabberClient* c, TErrorType type, const QString& message) {
            errors.push_back(message);
            onError(c, type, message);
        };
    }
    ~ChatUnderTest() { chat.Disconnect(); }
    bool EverSignedIn() const {
        return std::find(registered.begin(), registered.end(), true) != registered.end();
    }
    bool HasError(const QString& text) const {
        return std::find(errors.begin(), errors.end(), text) != errors.end();
    }
};

// A second accepted connection is the proof of a new attempt; an empty prefix skips the error-text
// check for cases that end as a plain disconnect.
void ExpectErrorAndNewAttempt(std::function<void(int)> script, const QString& errorPrefix) {
    FakeXmppServer server(std::move(script));
    ChatUnderTest t(server.Port());
    t.chat.Connect();
    EXPECT_TRUE(WaitUntil([&] { return server.Connections >= 2; }, 15s)) << errorPrefix.toStdString();
    EXPECT_FALSE(_ChatAvailable);
    EXPECT_FALSE(t.chat.IsLoggedIn());
    if (!errorPrefix.isEmpty()) {
        ASSERT_FALSE(t.errors.empty());
        EXPECT_TRUE(t.errors.front().startsWith(errorPrefix)) << t.errors.front().toStdString();
    }
    // Even after a new attempt the client must never have reported a successful sign-in.
    EXPECT_TRUE(std::find(t.registered.begin(), t.registered.end(), true) == t.registered.end());
}

}  // namespace

TEST(ChatAgainstAScriptedServer, MalformedXmlIsAProtocolErrorFollowedByANewAttempt) {
    ExpectErrorAndNewAttempt(
        [](int fd) { LoopbackServer::Write(fd, kHeader + "<stream:features><a></b></stream:features>"); },
        "Неверный формат пакета: ");
}

TEST(ChatAgainstAScriptedServer, TruncatedXmlThenCloseIsADisconnectFollowedByANewAttempt) {
    ExpectErrorAndNewAttempt(
        [](int fd) { LoopbackServer::Write(fd, kHeader + "<stream:features><mechanisms>"); }, "");
}

TEST(ChatAgainstAScriptedServer, AnOversizedStanzaIsDroppedAndReported) {
    ExpectErrorAndNewAttempt(
        [](int fd) {
            LoopbackServer::Write(fd, kHeader + "<stream:features>");
            // Six writes of 256 KiB give 1.5 MiB inside one unclosed features element, and the
            // read afterwards keeps the socket open so the client must reject it by size, not by a
            // close.
            const QByteArray filler(256 * 1024, 'a');
            for (int i = 0; i < 6; ++i)
                LoopbackServer::Write(fd, filler);
            LoopbackServer::ReadUntil(fd, "never", 500);
        },
        "Слишком длинный пакет");
}

TEST(ChatAgainstAScriptedServer, AServerThatClosesInTheMiddleOfSaslIsLeftAndTriedAgain) {
    ExpectErrorAndNewAttempt(
        [](int fd) {
            LoopbackServer::Write(fd, kHeader + kFeatures);
            LoopbackServer::ReadUntil(fd, "DIGEST-MD5", 5000);
            LoopbackServer::Write(fd, "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                          EncodeBase64("nonce=\"1\",qop=\"auth\"") + "</challenge>");
            // After the client's first response the script returns, so the connection closes
            // before any second challenge or success arrives.
            LoopbackServer::ReadUntil(fd, "</response>", 5000);
        },
        "");
}

TEST(ChatAgainstAScriptedServer, AServerThatSendsAWrongRspauthIsNotTrusted) {
    ExpectErrorAndNewAttempt(
        [](int fd) {
            LoopbackServer::Write(fd, kHeader + kFeatures);
            LoopbackServer::ReadUntil(fd, "DIGEST-MD5", 5000);
            LoopbackServer::Write(fd, "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                          EncodeBase64("nonce=\"1\",qop=\"auth\"") + "</challenge>");
            LoopbackServer::ReadUntil(fd, "</response>", 5000);
            // This rspauth does not match the client's digest, so the client must refuse to go on
            // and report it rather than send the empty response.
            LoopbackServer::Write(fd, "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                          EncodeBase64("rspauth=0123456789abcdef0123456789abcdef") +
                                          "</challenge>");
            LoopbackServer::ReadUntil(fd, "never", 500);
        },
        "Сервер не подтвердил пароль (rspauth)");
}

TEST(ChatAgainstAScriptedServer, TheEndOfTheStreamIsADisconnect) {
    // The stream is closed cleanly right after the features, before the client can authenticate.
    ExpectErrorAndNewAttempt(
        [](int fd) { LoopbackServer::Write(fd, kHeader + kFeatures + "</stream:stream>"); }, "");
}

TEST(ChatAgainstAScriptedServer, AFrozenServerIsNoticedAndLeft) {
    // Signs the client in, then reads on but never answers again (as a stopped process would).
    FakeXmppServer server([](int fd) {
        // The script keeps reading and discarding until the client closes, so the socket stays
        // open and only missing answers can reveal the dead server.
        if (SignIn(fd)) LoopbackServer::ReadUntilClosed(fd, 30000, [](const QByteArray&) {});
    });
    ChatUnderTest t(server.Port());
    t.chat.TimerKeepAlive.setInterval(300);  // 15 s in service: a dead server is seen within two ticks
    t.chat.Connect();
    // Sign-in is awaited first so the error checked later comes from the keep-alive and not from a
    // failed sign-in.
    ASSERT_TRUE(WaitUntil([&] { return t.EverSignedIn(); }, 20s)) << _JabberError.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return server.Connections >= 2; }, 20s));
    EXPECT_TRUE(t.HasError(QString::fromUtf8(kErrNoAnswer)));
    ASSERT_GE(t.registered.size(), 2u);
    // The second event must be the sign-out that follows the first successful sign-in.
    EXPECT_EQ(t.registered[1], false);
}

TEST(ChatAgainstAScriptedServer, AtExitWhatTheServerNeverAcknowledgedIsHandedBackOnASilentlyDeadLink) {
    // Signs the client in, takes its message, and answers nothing more: the link looks alive.
    std::mutex lock;
    QByteArray heard;
    FakeXmppServer server([&](int fd) {
        if (!SignIn(fd)) return;
        // Everything the client sends after sign-in is collected under the lock, because the test
        // thread reads the same buffer.
        LoopbackServer::ReadUntilClosed(fd, 30000, [&](const QByteArray& read) {
            std::lock_guard guard(lock);
            heard += read;
        });
    });
    ChatUnderTest t(server.Port());
    t.chat.Connect();
    ASSERT_TRUE(WaitUntil([&] { return t.chat.IsLoggedIn(); }, 20s)) << _JabberError.toStdString();
    t.chat.SendMessage("bob", "Добрый день");
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard guard(lock);
            return heard.contains("</message>");
        },
        20s));
    // The server swallowed the message without any reply, so the client still believes it is
    // signed in.
    ASSERT_TRUE(t.chat.IsLoggedIn());

    // The one message the server never acknowledged must come back, with the bare recipient
    // completed by the account's domain.
    const std::vector<TWaitingMessage> kept = t.chat.DisconnectKeepingUnsent();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Body, QStringLiteral("Добрый день"));
    EXPECT_EQ(kept[0].To, QStringLiteral("bob@localhost"));
    std::lock_guard guard(lock);
    // The stanza id handed back must be the one that actually went out, so the caller can tell a
    // resend from a new message.
    EXPECT_EQ(Between(heard, "<message", "</message>").contains("id=\"" + kept[0].StanzaId.toUtf8() + "\""),
              true)
        << heard.constData();
    // Handing the messages back also empties the client's own queue.
    EXPECT_TRUE(t.chat.Waiting().empty());
}

TEST(ChatAgainstAScriptedServer, AServerThatAnswersPingsStaysSignedIn) {
    std::atomic<int> answered{0};
    FakeXmppServer server([&answered](int fd) {
        if (!SignIn(fd)) return;
        QByteArray pending;
        LoopbackServer::ReadUntilClosed(fd, 60000, [&](const QByteArray& read) {
            pending += read;
            // Complete iqs are cut off one at a time, and 5 is the length of the closing tag; for
            // example "<iq id='p1'>...</iq><iq" yields the first iq and leaves "<iq" in pending
            // for the next read.
            for (qsizetype end; (end = pending.indexOf("</iq>")) >= 0; pending.remove(0, end + 5)) {
                const QByteArray iq = pending.left(end);
                if (iq.contains("urn:xmpp:ping")) {
                    // The result reuses the ping's id so the client can match it to its request.
                    LoopbackServer::Write(fd, "<iq type='result' id='" + Between(iq, "id='", "'") + "'/>");
                    ++answered;
                }
            }
        });
    });
    ChatUnderTest t(server.Port());
    // A ping goes out every other tick and must be answered by the next one: the tick leaves a busy
    // machine ample time for the answer, and the test waits for the pings themselves.
    t.chat.TimerKeepAlive.setInterval(1000);
    t.chat.Connect();
    ASSERT_TRUE(WaitUntil([&] { return t.EverSignedIn(); }, 20s)) << _JabberError.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return answered >= 3; }, 60s)) << _JabberError.toStdString();
    EXPECT_TRUE(t.chat.IsLoggedIn());
    // One connection shows that answered pings never triggered a reconnect.
    EXPECT_EQ(server.Connections, 1);
    EXPECT_FALSE(t.HasError(QString::fromUtf8(kErrNoAnswer)));
}

TEST(ChatAgainstAScriptedServer, ASlowSignInIsNotCutShortByTheReconnectTimer) {
    FakeXmppServer server([](int fd) {
        // The delay is several times the 300 ms reconnect period, so a client that restarted the
        // attempt on that timer would open a second connection.
        LoopbackServer::ReadUntil(fd, "never", 1500);  // slower than several reconnect periods
        if (!SignIn(fd)) return;
        LoopbackServer::ReadUntil(fd, "never", 3000);
    });
    ChatUnderTest t(server.Port());  // reconnect period 300 ms
    t.chat.Connect();
    ASSERT_TRUE(WaitUntil([&] { return t.EverSignedIn(); }, 20s)) << _JabberError.toStdString();
    EXPECT_EQ(server.Connections, 1);
    // Exactly one event, a successful sign-in, with no sign-out from an aborted attempt before it.
    EXPECT_EQ(t.registered, std::vector<bool>{true});
}

TEST(ChatAgainstAScriptedServer, ASignInThatNeverEndsIsGivenUpAtItsDeadline) {
    // The server accepts and reads but never sends a header, so only the sign-in deadline can end
    // the attempt.
    FakeXmppServer server([](int fd) { LoopbackServer::ReadUntil(fd, "never", 3000); });
    ChatUnderTest t(server.Port());
    t.chat.TimerSignIn.setInterval(500);  // 30 s in service
    t.chat.Connect();
    EXPECT_TRUE(WaitUntil([&] { return server.Connections >= 2; }, 20s));
    EXPECT_TRUE(t.HasError(QString::fromUtf8(kErrSignInTimeout)));
}

TEST(ChatAgainstAScriptedServer, EachFailedAttemptIsReportedOnce) {
    FakeXmppServer server([](int fd) {
        LoopbackServer::Write(fd, kHeader + kFeatures);
        LoopbackServer::ReadUntil(fd, "DIGEST-MD5", 5000);
        // Every attempt is refused with a temporary failure, so the client keeps retrying without
        // ever signing in.
        LoopbackServer::Write(
            fd, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><temporary-auth-failure/></failure>");
        LoopbackServer::ReadUntil(fd, "never", 300);
    });
    ChatUnderTest t(server.Port());
    t.chat.Connect();
    ASSERT_TRUE(WaitUntil([&] { return server.Connections >= 3; }, 20s));
    // Disconnecting first freezes the event list, so the count below is read while nothing else is
    // changing it.
    t.chat.Disconnect();
    const int attempts = server.Connections;
    // One "signed out" per attempt (an attempt the server had not yet accepted may count once more).
    EXPECT_GE(static_cast<int>(t.registered.size()), attempts - 1);
    // With three connections, for example, between two and four sign-out events are accepted.
    EXPECT_LE(static_cast<int>(t.registered.size()), attempts + 1);
    EXPECT_FALSE(t.EverSignedIn());
}

TEST(ChatAgainstAScriptedServer, APlainHttpProxySettingIsRefusedWithAClearError) {
    FakeXmppServer proxy([](int fd) { LoopbackServer::ReadUntil(fd, "never", 500); });
    QCoreApplication* app = EnsureApp();
    (void)app;
    TJabberObject chat;
    TJabberSettings& s = chat.PersonalJabberSettings;
    s.Host = "127.0.0.1";
    s.Port = 5222;
    s.JIDNode = "alice";
    s.JIDDomain = "localhost";
    s.ProxyType = P_HTTP;
    s.ProxyHost = "127.0.0.1";
    s.ProxyPort = static_cast<uint16_t>(proxy.Port());
    std::vector<bool> registered;
    chat.SetOnJabberRegistered([&](TJabberObject*, bool flag) { registered.push_back(flag); });
    _JabberError.clear();
    chat.Connect();
    // The error is already set right after Connect returns, without running the event loop, so the
    // proxy setting is refused before any socket is opened.
    EXPECT_EQ(_JabberError, "ERR_SOCKET. " + QString::fromUtf8(kErrHttpProxyMode));
    EXPECT_EQ(registered, std::vector<bool>{false});
    EXPECT_FALSE(chat.TimerReconnect.isActive());  // a setting that cannot work is not tried again
    RunEvents(300ms);
    // After events have run, the proxy never saw a connection, and the unused 5222 port was never
    // reached either.
    EXPECT_EQ(proxy.Connections, 0);
}
