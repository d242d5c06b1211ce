// Vela_Client as a process against the development data service: it signs in anonymously on its
// own, keeps its settings file private, answers every command of the command channel through
// velactl (result code and text), signs in and out when told and signs out once on exit.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../core/SessionService.h"
#include "support/PeerProcess.h"
#include "support/PrivateFolders.h"

namespace {

using namespace std::chrono_literals;
using vela::core::test::DevService;

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Answer {
    int status = -1;
    std::string output;
};

// Runs velactl with the arguments (single-quoted for the shell); input goes to its stdin.
Answer Velactl(const std::vector<std::string>& args, const std::string& input = {}) {
    std::string command = "'" + Env("VELA_VELACTL") + "' --timeout 120000";
    for (const auto& a : args)
        command += " '" + a + "'";
    const std::filesystem::path in =
        std::filesystem::temp_directory_path() / ("velactl-in-" + std::to_string(::getpid()));
    std::ofstream(in) << input;
    command += " < '" + in.string() + "' 2>&1";
    Answer answer;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe))
        answer.output += buffer.data();
    const int status = pipe ? ::pclose(pipe) : -1;
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(in);
    while (!answer.output.empty() && answer.output.back() == '\n')
        answer.output.pop_back();
    return answer;
}

// Private folders for a client of the test's own, headless, with a SIP port nothing else uses.
void UsePrivateFolders(const std::filesystem::path& root) {
    vela::test::UsePrivateClientFolders(root);
    ::setenv("VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort()).c_str(), 1);
}

// The settings file pointing the client at a data service on this port.
std::filesystem::path WriteSettings(const std::filesystem::path& root, int port,
                                    const std::filesystem::path& ca) {
    const auto ini = root / "data" / "KoBrevik" / "Vela" / "Vela_Client.ini";
    std::filesystem::create_directories(ini.parent_path());
    std::ofstream(ini) << "[ConnectSettings]\nServer=localhost\nTestPort=" << port
                       << "\nCAFile=" << ca.string() << "\nAutoRun=0\n";
    std::filesystem::permissions(ini, std::filesystem::perms(0644));
    return ini;
}

std::string Logs(const std::filesystem::path& root) {
    std::string logs;
    if (!std::filesystem::exists(root / "logs")) return logs;
    for (const auto& f : std::filesystem::recursive_directory_iterator(root / "logs"))
        if (f.is_regular_file()) logs += ReadAll(f.path());
    return logs;
}

class ClientProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& root = scratch_.path();
        UsePrivateFolders(root);
        ASSERT_TRUE(service_.Start(root)) << service_.Log();
        ini_ = WriteSettings(root, service_.Port(), service_.CAFile());
        ASSERT_TRUE(client_.start({Env("VELA_CLIENT")}, root / "client.txt"));
        ASSERT_TRUE(WaitOutput("signed in as the anonymous account")) << Output();
    }
    void TearDown() override {
        client_.stop(20000ms);
        service_.Stop();
    }
    std::string Output() const { return ReadAll(scratch_.path() / "client.txt"); }
    bool WaitOutput(const std::string& text, int times = 1) const {
        for (int i = 0; i < 1200; ++i) {
            const std::string out = Output();
            int n = 0;
            for (size_t p = out.find(text); p != std::string::npos; p = out.find(text, p + 1))
                ++n;
            if (n >= times) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    vela::test::ScratchDir scratch_{"session-velactl"};
    DevService service_;
    vela::test::PeerProcess client_;
    std::filesystem::path ini_;
};

TEST_F(ClientProcess, StartsAnonymouslyWithAPrivateSettingsFileAndNoAutostartEntry) {
    struct stat st {};
    ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string ini = ReadAll(ini_);
    EXPECT_NE(ini.find("FileName=" + Env("VELA_CLIENT")), std::string::npos) << ini;
    EXPECT_NE(ini.find("ToneVolume=50"), std::string::npos) << ini;
    EXPECT_FALSE(
        std::filesystem::exists(scratch_.path() / "config" / "autostart" / "Link for Vela_Client.desktop"));
    EXPECT_EQ(
        service_.CountLines({"command=authorization", "login=99195992C6F627730DFD34B17236779B", "code=0"}),
        1);
}

TEST_F(ClientProcess, AnswersEveryCommandWithItsCodeAndText) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    } cases[] = {
        {{"SHOW_NEWS"}, 0, "0 Ок"},
        {{"hide"}, 0, "0 Ок"},
        {{"show_banner"}, 0, "0 Ок"},
        {{"show_common"}, 0, "0 Ок"},
        {{"show_history"}, 0, "0 Ок"},
        {{"show_services"}, 0, "0 Ок"},
        {{"show_statistics"}, 0, "0 Ок"},
        {{"show_registration"}, 0, "0 Ок"},
        {{"call"}, 3, "3 Звонки не доступны"},
        {{"make_coffee", "now"}, 2, "2 Команда не поддерживается"},
    };
    for (const Case& c : cases) {
        const Answer a = Velactl(c.args);
        EXPECT_EQ(a.status, c.status) << c.args[0] << ": " << a.output;
        EXPECT_EQ(a.output, c.output) << c.args[0];
    }
    // The view commands reached the program's host in order: news, none, banner, common, calls,
    // services, statistics.
    std::string views;
    for (const auto& f : std::filesystem::recursive_directory_iterator(scratch_.path() / "logs")) {
        if (!f.is_regular_file()) continue;
        std::istringstream lines(ReadAll(f.path()));
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("SetViewMode\t");
            if (at != std::string::npos) views += line.substr(at + 12, 1);
        }
    }
    EXPECT_EQ(views, "6032457");
    // One log line for each command, with its result.
    const std::string logs = Logs(scratch_.path());
    size_t commandLines = 0;
    for (size_t at = logs.find("\tCom_Vela_Command\t"); at != std::string::npos;
         at = logs.find("\tCom_Vela_Command\t", at + 1))
        ++commandLines;
    EXPECT_EQ(commandLines, std::size(cases));
    EXPECT_EQ(logs.find("OnNPData"), std::string::npos);
    EXPECT_NE(logs.find("make_coffee: 2"), std::string::npos);
}

TEST_F(ClientProcess, AuthorizationChecksCredentialsExactlyAndExitSignsOutOnce) {
    // Wrong password: 1, the fixed text and the server's reason.
    Answer a = Velactl({"--stdin", "authorization", "ivanov"}, "wrong-password\n");
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.output.rfind("1 Исключение при выполнении команды. ", 0), 0u) << a.output;
    EXPECT_GT(a.output.size(), std::string("1 Исключение при выполнении команды. ").size());

    a = Velactl({"--stdin", "authorization", "ivanov"}, "ivanov-2026\n");
    EXPECT_EQ(a.output, "0 Ок");
    ASSERT_TRUE(WaitOutput("signed in as ivanov"));
    const int signIns = service_.CountLines({"command=authorization", "login=ivanov", "code=0"});
    EXPECT_EQ(signIns, 1);

    // The same credentials again: nothing happens.
    a = Velactl({"--stdin", "authorization", "ivanov"}, "ivanov-2026\n");
    EXPECT_EQ(a.output, "0 Ок");
    EXPECT_EQ(service_.CountLines({"command=authorization", "login=ivanov", "code=0"}), signIns);
    // Another spelling is another sign-in, decided by the server.
    a = Velactl({"--stdin", "authorization", "ivanov"}, "IVANOV-2026\n");
    EXPECT_EQ(a.status, 1) << a.output;

    a = Velactl({"--stdin", "authorization", "ivanov"}, "ivanov-2026\n");
    EXPECT_EQ(a.output, "0 Ок");
    const int unlogins = service_.CountLines({"login=ivanov", "/vela_unlogin"});
    a = Velactl({"exit"});
    EXPECT_EQ(a.output, "0 Ок");
    for (int i = 0; i < 600 && client_.running(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(client_.running()) << Output();
    EXPECT_EQ(service_.CountLines({"login=ivanov", "/vela_unlogin"}), unlogins + 1);
    // No password in the client's log or output.
    const std::string logs = Logs(scratch_.path());
    ASSERT_FALSE(logs.empty());
    for (const char* secret : {"ivanov-2026", "IVANOV-2026", "wrong-password", "sip-1001", "xmpp-ivanov"}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
        EXPECT_EQ(Output().find(secret), std::string::npos) << secret;
    }
}

// A data service that takes the connection and the request and never answers: the command channel
// answers meanwhile and SIGTERM ends the program, the request cancelled.
TEST(ClientAgainstASilentService, AnswersCommandsWhileTheSignInWaitsAndEndsOnSigterm) {
    vela::test::ScratchDir scratch("session-silent");
    const auto& root = scratch.path();
    UsePrivateFolders(root);
    DevService certificates;  // only for its certificate authority and server certificate
    ASSERT_TRUE(certificates.Start(root)) << certificates.Log();
    certificates.Stop();
    const auto data = certificates.CAFile().parent_path();
    const int port = vela::test::FreeTcpPort();
    // openssl's test server: it completes TLS, prints what it reads and answers nothing. Its input is
    // a pipe that never ends (it would take the end of /dev/null for the end of the session).
    const auto input = root / "silent.in";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    vela::test::PeerProcess silent;
    ASSERT_TRUE(silent.start({"sh", "-c",
                              "exec openssl s_server -quiet -accept " + std::to_string(port) + " -cert '" +
                                  (data / "server.pem").string() + "' -key '" +
                                  (data / "server.key").string() + "' 0<>'" + input.string() + "'"},
                             root / "silent.txt"));
    WriteSettings(root, port, certificates.CAFile());
    vela::test::PeerProcess client;
    ASSERT_TRUE(client.start({Env("VELA_CLIENT")}, root / "client.txt"));
    // The sign-in's request has reached the silent server (openssl prints what it reads).
    bool asked = false;
    for (int i = 0; i < 1200 && !asked; ++i) {
        asked = ReadAll(root / "silent.txt").find("POST /soap/IORMExchange") != std::string::npos;
        if (!asked) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(asked) << ReadAll(root / "client.txt") << ReadAll(root / "silent.txt");

    const Answer a = Velactl({"show_news"});
    EXPECT_EQ(a.output, "0 Ок");
    // Answered while the request still waits: the sign-in has neither failed nor succeeded.
    const std::string output = ReadAll(root / "client.txt");
    EXPECT_EQ(output.find("signed in"), std::string::npos) << output;
    EXPECT_EQ(output.find("не отвечает"), std::string::npos) << output;

    ASSERT_EQ(::kill(client.pid(), SIGTERM), 0);
    // A hang would keep it far beyond this bound; ending takes a moment.
    for (int i = 0; i < 200 && client.running(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(client.running()) << ReadAll(root / "client.txt");
    EXPECT_NE(Logs(root).find("cancelled, the program is ending"), std::string::npos);
    silent.stop();
}

}  // namespace
