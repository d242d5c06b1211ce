// The chat object against a scripted XMPP server that misbehaves: malformed, truncated and oversized input,
// a connection closed in the middle of SASL. Each ends in a clean error or disconnect, then a new attempt.
#include "ChatTestSupport.h"
#include "LoopbackServer.h"
#include "client/chat/JabberObject.h"
#include "client/chat/SocketUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vela::chat;
using namespace vela::chat::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kHeader =
    "<?xml version='1.0'?><stream:stream from='localhost' id='f1' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
const QByteArray kFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
    "</mechanisms></stream:features>";

// Accepts connections and runs the same script on each, until told to stop.
class FakeXmppServer {
public:
    explicit FakeXmppServer(std::function<void(int)> script)
        : FThread([this, script] {
              while (!FStop) {
                  const int fd = FServer.Accept(200);
                  if (fd < 0) continue;
                  ++Connections;
                  LoopbackServer::ReadUntil(fd, "<stream:stream", 5000);
                  script(fd);
                  ::close(fd);
              }
          }) {}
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
    QCoreApplication* app = EnsureApp();
    TJabberObject chat;
    std::vector<bool> registered;
    std::vector<QString> errors;

    explicit ChatUnderTest(int port) {
        _JabberError.clear();
        TJabberSettings& s = chat.PersonalJabberSettings;
        s.Host = "127.0.0.1";
        s.Port = static_cast<uint16_t>(port);
        s.JIDNode = "alice";
        s.JIDDomain = "localhost";
        s.JIDPassword = "pw";
        chat.TimerReconnect.setInterval(300);  // the tests do not wait the real 5 s
        chat.SetOnJabberRegistered([this](TJabberObject*, bool flag) { registered.push_back(flag); });
        auto onError = chat.FOnError;
        chat.FOnError = [this, onError](TWrenJabberClient* c, TErrorType type, const QString& message) {
            errors.push_back(message);
            onError(c, type, message);
        };
    }
    ~ChatUnderTest() { chat.Disconnect(); }
};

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

TEST(ChatAgainstAScriptedServer, AnOversizedStanzaIsRefused) {
    ExpectErrorAndNewAttempt(
        [](int fd) {
            LoopbackServer::Write(fd, kHeader + "<stream:features>");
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
            LoopbackServer::Write(fd, "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                          EncodeBase64("rspauth=0123456789abcdef0123456789abcdef") +
                                          "</challenge>");
            LoopbackServer::ReadUntil(fd, "never", 500);
        },
        "Сервер не подтвердил пароль (rspauth)");
}

TEST(ChatAgainstAScriptedServer, TheEndOfTheStreamIsADisconnect) {
    ExpectErrorAndNewAttempt(
        [](int fd) { LoopbackServer::Write(fd, kHeader + kFeatures + "</stream:stream>"); }, "");
}
