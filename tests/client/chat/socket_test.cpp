// The chat socket layer against scripted loopback peers: events on the main thread, the send cap,
// disconnect versus error, and the CONNECT tunnel.
#include "ChatTestSupport.h"
#include "LoopbackServer.h"
#include "client/chat/CustomSocket.h"
#include "client/chat/HTTPSockets.h"

#include <gtest/gtest.h>

#include <QThread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <future>

using namespace vela::chat;
using namespace vela::chat::test;
using namespace std::chrono_literals;

namespace {

struct Recorder {
    std::vector<QString> events;
    QByteArray received;
    bool onMainThread = true;
    bool recordSent = false;

    void Wire(TEventSocket& s) {
        auto mark = [this](const QString& e) {
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            events.push_back(e);
        };
        s.FOnConnect = [mark](TEventSocket*) { mark("connect"); };
        s.FOnDisconnect = [mark](TEventSocket*) { mark("disconnect"); };
        s.FOnError = [mark](TEventSocket*, TErrorType t, const QString& m) {
            mark(QString(t == ERR_SOCKET ? "error:" : "protocol:") + m);
        };
        s.FOnDataSent = [this, mark](TEventSocket*) {
            if (recordSent) mark("sent");
        };
        s.FOnReceive = [this, mark](TEventSocket*, const QByteArray& d, int len) {
            mark("receive");
            received += d.left(len);
        };
    }
    bool Has(const QString& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

template <class T = TEventSocket>
std::shared_ptr<T> MakeSocket(int port, Recorder& rec) {
    EnsureApp();
    auto s = std::make_shared<T>();
    s->FHost = "127.0.0.1";
    s->FPort = static_cast<uint16_t>(port);
    s->FProxyReady = std::is_same_v<T, TEventSocket>;
    rec.Wire(*s);
    return s;
}

void Finish(const std::shared_ptr<TEventSocket>& s) {
    s->Discard();
    s->WaitForWorker();
}

}  // namespace

TEST(ChatSocket, DeliversEventsOnTheMainThreadAndCutsOneSendTo65535Bytes) {
    LoopbackServer server;
    Recorder rec;
    rec.recordSent = true;
    auto s = MakeSocket(server.Port(), rec);
    s->Connect();
    const int fd = server.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("connect"); }, 5s));
    EXPECT_TRUE(s->Connected());

    const QByteArray big(70000, 'z');
    s->SendData(big.constData(), static_cast<int>(big.size()));
    s->SendData("", 0);  // nothing queued
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("sent"); }, 5s));
    EXPECT_EQ(LoopbackServer::ReadUntil(fd, {}, 300, 70000).size(), 65535);

    LoopbackServer::Write(fd, "hello");
    ASSERT_TRUE(WaitUntil([&] { return rec.received == "hello"; }, 5s));
    EXPECT_TRUE(rec.onMainThread);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), QString("sent")), 1);
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("disconnect"); }, 5s));
    Finish(s);
}

TEST(ChatSocket, SendsWithoutDelayAndProbesAnIdlePeer) {
    LoopbackServer server;
    Recorder rec;
    auto s = MakeSocket(server.Port(), rec);
    s->Connect();
    const int fd = server.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("connect"); }, 5s));
    struct Row {
        const char* name;
        int level, option, atLeast;
    };
    const Row rows[] = {
        {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},           {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 1},         {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 1},
        {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, 1},
    };
    for (const Row& r : rows) {
        int value = 0;
        socklen_t len = sizeof value;
        ASSERT_EQ(::getsockopt(s->GetSocket(), r.level, r.option, &value, &len), 0) << r.name;
        EXPECT_GE(value, r.atLeast) << r.name;
    }
    // The kernel gives a silent peer up well within the time a user would wait.
    int idle = 0, interval = 0, count = 0;
    socklen_t len = sizeof idle;
    ::getsockopt(s->GetSocket(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    ::getsockopt(s->GetSocket(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
    ::getsockopt(s->GetSocket(), IPPROTO_TCP, TCP_KEEPCNT, &count, &len);
    EXPECT_LE(idle + interval * count, 60);

    // Stanzas queued together leave together and arrive whole and in order.
    for (int i = 0; i < 50; ++i)
        s->SendStr(QByteArray("<presence id='") + QByteArray::number(i) + "'/>");
    QByteArray got;  // read while the event loop runs: the worker hands "sent" to the main thread
    WaitUntil(
        [&] {
            got += LoopbackServer::ReadUntil(fd, {}, 5);
            return got.contains("id='49'/>");
        },
        10s);
    QByteArray expected;
    for (int i = 0; i < 50; ++i)
        expected += QByteArray("<presence id='") + QByteArray::number(i) + "'/>";
    EXPECT_EQ(got, expected) << got.size() << " of " << expected.size() << " bytes";
    Finish(s);
    ::close(fd);
}

TEST(ChatSocket, ConnectWhileWorkingDoesNothing) {
    LoopbackServer server;
    Recorder rec;
    auto s = MakeSocket(server.Port(), rec);
    s->Connect();
    s->Connect();
    const int fd = server.Accept();
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("connect"); }, 5s));
    EXPECT_EQ(server.Accept(300), -1);  // no second connection
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), QString("connect")), 1);
    Finish(s);
    ::close(fd);
}

TEST(ChatSocket, APeerResetIsADisconnectNeverAnError) {
    for (bool reset : {true, false}) {
        LoopbackServer server;
        Recorder rec;
        auto s = MakeSocket(server.Port(), rec);
        s->Connect();
        const int fd = server.Accept();
        ASSERT_TRUE(WaitUntil([&] { return rec.Has("connect"); }, 5s));
        if (reset)
            LoopbackServer::Reset(fd);
        else
            ::close(fd);
        ASSERT_TRUE(WaitUntil([&] { return rec.Has("disconnect"); }, 5s)) << reset;
        RunEvents(50ms);
        EXPECT_EQ(rec.events, (std::vector<QString>{"connect", "disconnect"})) << reset;
        EXPECT_FALSE(s->Working());
        EXPECT_EQ(s->GetSocket(), -1);
        Finish(s);
    }
}

TEST(ChatSocket, ARefusedConnectionIsAnError) {
    int port;
    {
        LoopbackServer closed;
        port = closed.Port();
    }
    Recorder rec;
    auto s = MakeSocket(port, rec);
    s->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !rec.events.empty(); }, 5s));
    EXPECT_EQ(rec.events, std::vector<QString>{QString("error:Невозможно установить соединение через сокет с "
                                                       "127.0.0.1:%1")
                                                   .arg(port)});
    EXPECT_EQ(s->LastError(), ECONNREFUSED);
    Finish(s);
}

TEST(ChatSocket, AfterFreeSocketTheOwnerHearsNothing) {
    LoopbackServer server;
    Recorder rec;
    auto s = MakeSocket(server.Port(), rec);
    s->Connect();
    const int fd = server.Accept();
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("connect"); }, 5s));
    LoopbackServer::Write(fd, "late");
    s->Discard();
    RunEvents(100ms);
    EXPECT_EQ(rec.events, std::vector<QString>{"connect"});
    s->WaitForWorker();
    ::close(fd);
}

TEST(ChatSocket, TunnelSendsConnectFirstAndPassesBytesAfterTheReplyHeader) {
    LoopbackServer proxy;
    Recorder rec;
    auto s = MakeSocket<THTTPSSocket>(proxy.Port(), rec);
    s->FDestHost = "chat.example";
    s->FDestPort = 5222;
    s->FProxyAuth = true;
    s->FProxyUser = "user";
    s->FProxyPass = "pass";
    s->FOnConnect = [&](TEventSocket* sock) {
        rec.events.push_back("connect");
        sock->SendStr("<hello/>");  // sent on "connected": must follow the request
    };
    auto peer = std::async(std::launch::async, [&proxy] {
        const int fd = proxy.Accept();
        return std::make_pair(fd, LoopbackServer::ReadUntil(fd, "<hello/>"));
    });
    s->Connect();
    ASSERT_TRUE(WaitUntil([&] { return peer.wait_for(0s) == std::future_status::ready; }, 10s));
    const auto [fd, request] = peer.get();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(request, QByteArray("CONNECT chat.example:5222 HTTP/1.0\r\n"
                                  "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
                                  "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n<hello/>"));
    LoopbackServer::Write(fd, "HTTP/1.0 200 CONNECTION Established\r\nProxy-agent: x\r\n\r\n<stream>");
    ASSERT_TRUE(WaitUntil([&] { return rec.received == "<stream>"; }, 5s));
    LoopbackServer::Write(fd, "more");
    ASSERT_TRUE(WaitUntil([&] { return rec.received == "<stream>more"; }, 5s));
    Finish(s);
    ::close(fd);
}

TEST(ChatSocket, TunnelReplies) {
    struct Row {
        const char* reply;
        const char* event;  // the event after "connect"
    };
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\n\r\nX", "receive"},
        {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "error:HTTP вернул неверный статус: 407 Proxy Authentication Required"},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", "error:HTTP вернул неверный статус: 401 Unauthorized"},
    };
    for (const Row& r : rows) {
        LoopbackServer proxy;
        Recorder rec;
        auto s = MakeSocket<THTTPSSocket>(proxy.Port(), rec);
        s->FDestHost = "h";
        s->FDestPort = 1;
        auto peer = std::async(std::launch::async, [&proxy, &r] {
            const int fd = proxy.Accept();
            LoopbackServer::ReadUntil(fd, "\r\n\r\n");
            LoopbackServer::Write(fd, r.reply);
            return fd;
        });
        s->Connect();
        ASSERT_TRUE(WaitUntil([&] { return peer.wait_for(0s) == std::future_status::ready; }, 10s));
        const int fd = peer.get();
        ASSERT_TRUE(WaitUntil([&] { return rec.events.size() >= 2; }, 5s)) << r.reply;
        EXPECT_EQ(rec.events[1], QString::fromUtf8(r.event)) << r.reply;
        Finish(s);
        ::close(fd);
    }
}

TEST(ChatSocket, ResponseModeHandsOnTheBodyOnce) {
    LoopbackServer proxy;
    Recorder rec;
    auto s = MakeSocket<THTTPSocket>(proxy.Port(), rec);
    s->Connect();
    const int fd = proxy.Accept();
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("connect"); }, 5s));
    LoopbackServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA");
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("receive"); }, 5s));
    EXPECT_EQ(rec.received, QByteArray("body"));
    LoopbackServer::Write(fd, "next");
    ASSERT_TRUE(WaitUntil([&] { return rec.received == "bodynext"; }, 5s));
    Finish(s);
    ::close(fd);
}

TEST(ChatSocket, StartWorkServesAnAlreadyConnectedHandle) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Recorder rec;
    auto s = MakeSocket(0, rec);
    s->StartWork(pair[0]);
    ASSERT_TRUE(WaitUntil([&] { return rec.Has("connect"); }, 5s));
    LoopbackServer::Write(pair[1], "ping");
    ASSERT_TRUE(WaitUntil([&] { return rec.received == "ping"; }, 5s));
    s->SendStr("pong");
    EXPECT_EQ(LoopbackServer::ReadUntil(pair[1], "pong", 5000), QByteArray("pong"));
    Finish(s);
    ::close(pair[1]);
}

TEST(ChatSocket, ResolveTakesDottedAddressesAndNames) {
    EXPECT_EQ(TCustomSocket::Resolve("127.0.0.1"), htonl(0x7f000001));
    EXPECT_EQ(TCustomSocket::Resolve("10.1.2.3"), htonl(0x0a010203));
    EXPECT_EQ(TCustomSocket::Resolve("localhost"), htonl(0x7f000001));
    EXPECT_EQ(TCustomSocket::Resolve(""), kInvalidAddress);
}
