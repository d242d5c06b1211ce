// velactl against an in-process server that answers data-type 220 commands with 221 packets.
#include "ChannelTestSupport.h"
#include "client/remote/CommandChannelServer.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace vela::remote {
namespace {

using namespace std::chrono_literals;

// Result of one velactl run. ExitCode stays -1 when the process did not start or did not exit
// normally, and both outputs are decoded as UTF-8.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

class Velactl : public ::testing::Test {
protected:
    void SetUp() override {
        FRuntime = QString::fromStdString(FDir.path().string());
        FServer = std::make_unique<TServerNP_Client>();
        // The socket name matches the runtime folder and session id 42 that Run gives velactl, so
        // velactl finds this server without being given a path.
        FServer->SetSocketPath(FRuntime + "/Vela_Client42");
        // Records only type 220 arrays. "silent" gets no answer, show_news matches in any letter
        // case, and every answer's first item is the code velactl is expected to exit with.
        FServer->SetOnData([this](const TVariant& data, int type, int64_t number) {
            if (type != 220 || !data.IsArray()) return;
            FCommands.push_back(data);
            const QString word = data.Item(0).ToText();
            if (word == "silent") return;
            TVariant answer;
            if (word.compare("show_news", Qt::CaseInsensitive) == 0)
                answer = TVariant::Array({TVariant(0), TVariant(QStringLiteral("Ок"))});
            else if (word == "call")
                answer = TVariant::Array({TVariant(3), TVariant(QStringLiteral("Звонки не доступны"))});
            else
                answer =
                    TVariant::Array({TVariant(2), TVariant(QStringLiteral("Команда не поддерживается"))});
            // Someone else's answer first: velactl must wait for its own packet number.
            FServer->SendDatagramm(TVariant::Array({TVariant(1), TVariant("чужой")}), 221, 3000, number ^ 1);
            // number ^ 1 always differs from number, so the decoy sent above can never match, and
            // only this packet completes velactl's wait.
            FServer->SendDatagramm(answer, 221, 3000, number);
        });
        ASSERT_TRUE(FServer->Start());
    }

    // Runs velactl with the client's session id and runtime folder in its environment.
    TRun Run(const QStringList& args, const QByteArray& input = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", FRuntime);
        env.insert("XDG_SESSION_ID", "42");
        process.setProcessEnvironment(env);
        process.start(VELACTL_PATH, args);
        // A failed start returns a TRun whose ExitCode is -1.
        if (!process.waitForStarted()) return {};
        process.write(input);
        // Closing the write channel gives velactl end of input, so --stdin reads finish.
        process.closeWriteChannel();
        // The server answers on this thread, so the event loop must run while velactl waits.
        test::SpinUntil([&] { return process.state() == QProcess::NotRunning; }, 60s);
        TRun run;
        run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.Out = QString::fromUtf8(process.readAllStandardOutput());
        run.Err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // FCommands keeps every command the server received, in order, so tests can check what velactl
    // actually sent.
    vela::test::ScratchDir FDir{"pipe-velactl"};
    QString FRuntime;
    std::unique_ptr<TServerNP_Client> FServer;
    std::vector<TVariant> FCommands;
};

// Each row checks that the exit code and the printed "code text" line come from the server's
// answer; the command is sent as typed, with an empty parameter when none is given.
TEST_F(Velactl, PrintsTheResultAndExitsWithItsCode) {
    const struct {
        QStringList args;
        int code;
        QString out;
    } rows[] = {
        {{"SHOW_NEWS"}, 0, QStringLiteral("0 Ок\n")},
        {{"call"}, 3, QStringLiteral("3 Звонки не доступны\n")},
        {{"--timeout", "20000", "dance"}, 2, QStringLiteral("2 Команда не поддерживается\n")},
    };
    for (const auto& row : rows) {
        const TRun run = Run(row.args);
        EXPECT_EQ(run.ExitCode, row.code) << run.Err.toStdString();
        EXPECT_EQ(run.Out, row.out);
    }
    ASSERT_EQ(FCommands.size(), 3u);
    EXPECT_EQ(FCommands[0], TVariant::Array({TVariant("SHOW_NEWS"), TVariant("")}));
}

TEST_F(Velactl, ParametersAreJoinedWithCharacterThree) {
    // The --stdin line loses its newline and is joined to the argument with character 3.
    Run({"--stdin", "authorization", QStringLiteral("пользователь")}, "секрет\n");
    ASSERT_EQ(FCommands.size(), 1u);
    EXPECT_EQ(FCommands[0].Item(1).AsString(), QStringLiteral("пользователь\x03секрет"));
}

TEST_F(Velactl, NoAnswerWithinTheTimeout) {
    const TRun run = Run({"--timeout", "300", "silent"});
    EXPECT_EQ(run.ExitCode, 124);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("нет ответа"))) << run.Err.toStdString();
}

// With the server stopped, the error names the socket path velactl tried. After a restart, an
// explicit --socket reaches it, and a run with no arguments ends with its own code.
TEST_F(Velactl, ClearMessageWhenTheClientIsNotRunning) {
    FServer->Stop();
    const TRun run = Run({"show_news"});
    EXPECT_EQ(run.ExitCode, 69);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("Vela_Client не запущен"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(FRuntime + "/Vela_Client42"));
    // An explicit socket path is used as given.
    ASSERT_TRUE(FServer->Start());
    EXPECT_EQ(Run({"--socket", FRuntime + "/Vela_Client42", "show_news"}).ExitCode, 0);
    EXPECT_EQ(Run({}).ExitCode, 64);
}

// A server that reads one command and then breaks the channel in the way it is told.
class BrokenServer {
public:
    // How the server breaks the channel after reading the first command: by closing it, or by
    // answering with a length field of -1 or of one more than kMaxPayloadLength.
    enum class TWay { Close, NegativeLength, HugeLength };

    // Binding and listening happen before the constructor returns, so Ready() is known before
    // velactl is started; the socket path must not already exist.
    BrokenServer(const QString& path, TWay way) {
        FListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
        FReady = ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(FListen, 4) == 0;
        FThread = std::thread([this, way] { Serve(way); });
    }
    // Serve polls in 100 ms slices, so it sees FStop within about that time when no client
    // connected. It is joined before the listening socket is closed.
    ~BrokenServer() {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    bool Ready() const { return FReady; }

private:
    void Serve(TWay way) {
        pollfd listening{FListen, POLLIN, 0};
        // Waits until a connection is pending or the destructor asks it to stop.
        while (!FStop && ::poll(&listening, 1, 100) <= 0) {
        }
        if (FStop) return;
        const int fd = ::accept(FListen, nullptr, nullptr);
        if (fd < 0) return;
        TFrameReader frames;
        std::vector<TPacket> packets;
        char buffer[4096];
        // Reads until one whole packet has been reassembled or the peer closes.
        while (packets.empty()) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            frames.Feed(buffer, n, packets);
        }
        if (way != TWay::Close && !packets.empty()) {
            // The header carries velactl's own packet number, so the bad length is met in the very
            // answer velactl waits for; bytes 20..23 are the length field that TFrameReader
            // rejects.
            QByteArray header = BuildPacket(packets[0].PacketNumber, 221, QByteArray());
            const int32_t length = way == TWay::NegativeLength ? -1 : kMaxPayloadLength + 1;
            std::memcpy(header.data() + 20, &length, sizeof length);
            // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE in the test
            // process.
            [[maybe_unused]] const ssize_t n =
                ::send(fd, header.constData(), size_t(header.size()), MSG_NOSIGNAL);
            ::recv(fd, buffer, sizeof buffer, 0);  // velactl closes its end
        }
        ::close(fd);
    }

    int FListen = -1;
    bool FReady = false;
    // Atomic because the test thread sets it while the serve thread reads it.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST_F(Velactl, ABrokenChannelEndsTheWaitAtOnceWithItsOwnExitCode) {
    // Stopping the normal server frees the socket path for the broken one; each row also unlinks
    // any socket file left by the row before.
    FServer->Stop();
    const struct {
        BrokenServer::TWay way;
        QString says;
    } rows[] = {
        {BrokenServer::TWay::Close, QStringLiteral("канал закрыт")},
        {BrokenServer::TWay::NegativeLength, QStringLiteral("неверная длина пакета")},
        {BrokenServer::TWay::HugeLength, QStringLiteral("неверная длина пакета")},
    };
    for (const auto& row : rows) {
        const QString path = FRuntime + "/Vela_Client42";
        ::unlink(path.toLocal8Bit().constData());
        BrokenServer server(path, row.way);
        ASSERT_TRUE(server.Ready());
        // Waiting out this time-out would outlast the run's own limit.
        const TRun run = Run({"--timeout", "600000", "show_news"});
        // All three ways must end the wait at once with the same exit code; only the message
        // differs.
        EXPECT_EQ(run.ExitCode, 74) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(row.says)) << run.Err.toStdString();
    }
}

TEST_F(Velactl, TextTheChannelCannotCarryIsNamedAndNotSent) {
    const struct {
        QStringList args;
        QByteArray input;
        QString character;
    } rows[] = {
        {{"authorization", QStringLiteral("иванов漢")}, {}, QStringLiteral("«漢» (U+6F22)")},
        {{"--stdin", "authorization", "ivanov"}, "пароль€😀\n", QStringLiteral("«😀» (U+1F600)")},
        {{QStringLiteral("show_newsé")}, {}, QStringLiteral("«é» (U+00E9)")},
    };
    // Text outside Windows-1251 must be refused before sending, naming the character and its code
    // point. The empty FCommands afterwards shows that nothing reached the server.
    for (const auto& row : rows) {
        const TRun run = Run(row.args, row.input);
        EXPECT_EQ(run.ExitCode, 65) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(row.character)) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(QStringLiteral("Windows-1251"))) << run.Err.toStdString();
    }
    EXPECT_TRUE(FCommands.empty());
    // The same text without that character goes through.
    EXPECT_EQ(Run({"show_news", QStringLiteral("иванов€")}).ExitCode, 0);
}

}  // namespace
}  // namespace vela::remote
