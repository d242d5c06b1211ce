// scripts/services end to end: the launcher brings the whole local service up on free ports, and every
// seed account signs in with exactly what the data service hands out in its settings rows — the chat
// account with the client's own chat classes (vela-chat), the phone account with the SIP engine
// (vela-sip), the FTP account with curl — and the support desk's address and number reach the
// consultant. The build's data package is offered signed with the key the launcher advertises.
// Stopping goes by PID and leaves no server behind.
#include "client/store/PackageSignature.h"
#include "client/store/SoapConnector.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"
#include "support/LocalServices.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace vela::store;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using vela::test::ReadText;

std::string Program(const char* variable) {
    const char* path = std::getenv(variable);
    return path ? path : "";
}

// A command-line tool with its standard input kept open (our tools quit at its end) and its output in a
// file; the environment gets the given extra variables (passwords stay out of the process list).
class Tool {
public:
    Tool(const std::vector<std::string>& argv, const fs::path& output,
         const std::vector<std::pair<std::string, std::string>>& env = {})
        : output_(output) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[1]);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            for (const auto& [key, value] : env)
                ::setenv(key.c_str(), value.c_str(), 1);
            vela::test::ExecOrExit(argv);
        }
        ::close(fds[0]);
        input_ = fds[1];
    }
    ~Tool() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto n = ::write(input_, text.data(), text.size());
    }
    std::string Output() const { return ReadText(output_); }
    bool WaitFor(const std::string& text, std::chrono::seconds timeout = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Output().find(text) != std::string::npos) return true;
            if (Ended()) return Output().find(text) != std::string::npos;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Waits for the end and returns the exit code (-1 when it had to be killed).
    int Finish(std::chrono::seconds timeout = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        if (!Ended()) return -1;
        return code_;
    }

private:
    bool Ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
    }

    fs::path output_;
    pid_t pid_ = -1;
    int input_ = -1;
    int code_ = -1;
};

// Host and port of a "host:port" address; the port is empty when the address names none (the test
// then goes nowhere: a server on the protocol's usual port is not one this test started).
std::pair<std::string, std::string> HostAndPort(const std::string& server) {
    const size_t colon = server.find(':');
    if (colon == std::string::npos) return {server, std::string()};
    return {server.substr(0, colon), server.substr(colon + 1)};
}

// Runs one statement on an SQLite file: the first column of the first row, or the error text.
std::string Sql(const fs::path& file, const std::string& statement) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return "cannot open " + file.string();
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        result = sqlite3_errmsg(db);
    } else {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else if (step != SQLITE_ROW && step != SQLITE_DONE)
            result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

size_t ReadFrom(char* buffer, size_t size, size_t count, void* stream) {
    auto* in = static_cast<std::istringstream*>(stream);
    in->read(buffer, static_cast<std::streamsize>(size * count));
    return static_cast<size_t>(in->gcount());
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

size_t Append(char* buffer, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(buffer, size * count);
    return size * count;
}

// The body of an HTTPS GET, trusting the given CA; empty when it fails.
std::string HttpsGet(const std::string& url, const std::string& caFile) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result == CURLE_OK ? body : std::string();
}

// Uploads text as name to ftp://server/ with the given account; the curl result code.
CURLcode FtpUpload(const std::string& server, const std::string& user, const std::string& password,
                   const std::string& name, const std::string& text) {
    const auto [host, port] = HostAndPort(server);
    if (port.empty()) return CURLE_URL_MALFORMAT;
    std::istringstream body(text);
    CURL* curl = curl_easy_init();
    const std::string url = "ftp://" + host + ":" + port + "/" + name;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFrom);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

#define START_SERVICES(services) \
    StartServices(services);     \
    if (HasFatalFailure() || IsSkipped()) return

class ServicesLauncher : public ::testing::Test {
protected:
    void TearDown() override {
        exchange_.reset();
        FreeORMManager();
    }

    // Starts the services; a missing peer skips the test, except with CI=true. The caller returns when
    // the test was skipped or failed (START_SERVICES).
    void StartServices(vela::test::LocalServices& services) {
        std::string why;
        if (services.Start(&why)) return;
        if (services.PeersMissing() && !vela::test::PeersRequired()) GTEST_SKIP() << why;
        FAIL() << why;
    }

    // Signs in to the data service as login and returns the settings rows it hands out (name → value).
    std::map<std::string, std::string> SettingsRows(const vela::test::LocalServices& services,
                                                    const std::string& login) {
        const auto account = services.AccountOf(login);
        // A fresh store for each sign-in, as a client that starts for this user.
        exchange_.reset();
        FreeORMManager();
        RegisterVelaObjects();
        ORMManager().Start(":memory:");
        ORMManager().SetClientID("services-test");
        ORMManager().SetProductName("Vela_Client.exe");
        ORMManager().SetProductVersion("1.0.0.0");
        exchange_ = CreateORMExchange();
        TSoapConnectorSettings soap;
        soap.ExtraCAFile = QString::fromStdString(services.Get("VELA_SOAP_CA_FILE"));
        exchange_->SetSoapSettings(soap);
        exchange_->SetServerURL(QString::fromStdString(services.Get("VELA_SOAP_URL")));
        ORMManager().SetUserName(QString::fromStdString(login));
        ORMManager().SetUserPassword(QString::fromStdString(account.password));
        exchange_->Login();
        exchange_->Query("Users", "get",
                         UnionAND({Compare("Login", coEqual, QString::fromStdString(login))}));
        auto users = ORMManager().NewORMObjectByName("Users");
        users->Open();
        EXPECT_EQ(users->Count(), 1) << login;
        const QString id = users->GetID();
        exchange_->Query("", "vela_getuserdata", UnionAND({Compare("S_ID", coEqual, id)}).ToStr());
        auto rows = std::dynamic_pointer_cast<IUserSettings>(
            std::shared_ptr<IORMObject>(ORMManager().NewORMObjectByName("UserSettings")));
        rows->Where(Compare("UserSettings_Users_S_ID", coEqual, id));
        rows->Open();
        std::map<std::string, std::string> settings;
        for (rows->First(); !rows->Eof(); rows->Next())
            settings[rows->GetName().toLower().toStdString()] = rows->GetValue().toStdString();
        return settings;
    }

    std::shared_ptr<TORMExchange> exchange_;
};

TEST_F(ServicesLauncher, EverySeedAccountSignsInWithTheSettingsTheDataServiceHandsOut) {
    vela::test::LocalServices services;
    START_SERVICES(services);
    const fs::path work = services.Folder().parent_path();
    const std::string chatTool = Program("VELA_CHAT_TOOL"), sipTool = Program("VELA_SIP_TOOL");
    ASSERT_FALSE(chatTool.empty() || sipTool.empty());
    ASSERT_FALSE(services.Logins().empty()) << services.LauncherOutput();

    int chats = 0, phones = 0, uploads = 0;
    for (const std::string& login : services.Logins()) {
        SCOPED_TRACE(login);
        std::map<std::string, std::string> rows;
        ASSERT_NO_THROW(rows = SettingsRows(services, login));

        // The rows point at this run's servers, whatever ports it took.
        if (rows.count("jabberserver")) {
            const auto [host, port] = HostAndPort(rows["jabberserver"]);
            ASSERT_FALSE(port.empty()) << rows["jabberserver"];
            EXPECT_EQ(host, services.Get("VELA_CHAT_HOST"));
            EXPECT_EQ(std::atoi(port.c_str()), services.Port("CHAT"));
            const std::string jid = rows["jabberuser"];
            Tool chat({chatTool, "--host", host, "--port", port, "--jid", jid, "--exit", "--timeout", "120"},
                      work / ("chat-" + login + ".out"), {{"VELA_CHAT_PASSWORD", rows["jabberpassword"]}});
            EXPECT_EQ(chat.Finish(180s), 0) << chat.Output();
            EXPECT_NE(chat.Output().find("[online] " + jid), std::string::npos) << chat.Output();
            ++chats;
        }
        if (rows.count("sipuser") && rows.count("sippassword")) {
            EXPECT_EQ(rows["sipserver"], services.Get("VELA_SIP_HOST") + ":" + services.Get("VELA_SIP_PORT"));
            Tool phone({sipTool, "--server", rows["sipserver"], "--user", rows["sipuser"], "--port", "0",
                        "--local-ip", "127.0.0.1"},
                       work / ("sip-" + login + ".out"), {{"VELA_SIP_PASSWORD", rows["sippassword"]}});
            EXPECT_TRUE(phone.WaitFor("account rsConnected")) << phone.Output();
            phone.Send("quit");
            EXPECT_EQ(phone.Finish(), 0) << phone.Output();
            ++phones;
        }
        if (rows.count("ftpuser")) {
            EXPECT_EQ(rows["ftpserver"], services.Get("VELA_FTP_HOST") + ":" + services.Get("VELA_FTP_PORT"));
            const std::string name = "upload-" + login + ".txt";
            EXPECT_EQ(FtpUpload(rows["ftpserver"], rows["ftpuser"], rows["ftppassword"], name, "Отчёт\n"),
                      CURLE_OK);
            // The file lands in the user's own folder, and only the right password is let in.
            EXPECT_EQ(ReadText(fs::path(services.Get("VELA_FTP_ROOT")) / rows["ftpuser"] / name), "Отчёт\n");
            EXPECT_EQ(FtpUpload(rows["ftpserver"], rows["ftpuser"], rows["ftppassword"] + "x", "x.txt", "x"),
                      CURLE_LOGIN_DENIED);
            ++uploads;
        }
    }
    // The seed gives chat to the customers and the desk's consultant, a phone to the customer and both
    // consultants (the desk's and the sales line's), FTP to the customer.
    EXPECT_EQ(chats, 3);
    EXPECT_EQ(phones, 3);
    EXPECT_EQ(uploads, 1);
}

TEST_F(ServicesLauncher, TheSupportDeskAddressAndNumberReachTheConsultant) {
    vela::test::LocalServices services;
    START_SERVICES(services);
    const fs::path work = services.Folder().parent_path();
    const std::string chatTool = Program("VELA_CHAT_TOOL"), sipTool = Program("VELA_SIP_TOOL");
    const auto customer = SettingsRows(services, "ivanov");
    const auto consultant = services.AccountOf("petrova");
    ASSERT_EQ(customer.at("jabbercommon"), consultant.chatJid);
    ASSERT_EQ(customer.at("sipphonecommon"), consultant.sipUser);
    // The sales line the services page calls is somebody's phone too.
    EXPECT_EQ(customer.at("sipcommonsale"), services.AccountOf("kozlova").sipUser);

    // A chat message to the desk's address arrives at the consultant, who is signed in meanwhile.
    const auto [chatHost, chatPort] = HostAndPort(customer.at("jabberserver"));
    ASSERT_FALSE(chatPort.empty()) << customer.at("jabberserver");
    Tool desk({chatTool, "--host", chatHost, "--port", chatPort, "--jid", consultant.chatJid},
              work / "desk-chat.out", {{"VELA_CHAT_PASSWORD", consultant.chatPassword}});
    ASSERT_TRUE(desk.WaitFor("[online]")) << desk.Output();
    Tool asks({chatTool, "--host", chatHost, "--port", chatPort, "--jid", customer.at("jabberuser"), "--to",
               customer.at("jabbercommon"), "--send", "Касса не печатает чеки", "--exit", "--timeout", "120"},
              work / "customer-chat.out", {{"VELA_CHAT_PASSWORD", customer.at("jabberpassword")}});
    EXPECT_EQ(asks.Finish(180s), 0) << asks.Output();
    EXPECT_TRUE(desk.WaitFor("[message] " + customer.at("jabberuser"))) << desk.Output();
    EXPECT_NE(desk.Output().find("Касса не печатает чеки"), std::string::npos) << desk.Output();

    // A call to the desk's number rings the consultant's registered phone and is answered.
    Tool answers({sipTool, "--server", customer.at("sipserver"), "--user", consultant.sipUser, "--port", "0",
                  "--local-ip", "127.0.0.1", "--answer"},
                 work / "desk-phone.out", {{"VELA_SIP_PASSWORD", consultant.sipPassword}});
    ASSERT_TRUE(answers.WaitFor("account rsConnected")) << answers.Output();
    Tool calls({sipTool, "--server", customer.at("sipserver"), "--user", customer.at("sipuser"), "--port",
                "0", "--local-ip", "127.0.0.1", "--call", customer.at("sipphonecommon")},
               work / "customer-phone.out", {{"VELA_SIP_PASSWORD", customer.at("sippassword")}});
    EXPECT_TRUE(calls.WaitFor("connected, codec")) << calls.Output() << answers.Output();
    EXPECT_TRUE(answers.WaitFor("incoming call from " + customer.at("sipuser"))) << answers.Output();
    EXPECT_TRUE(answers.WaitFor("csActive")) << answers.Output();
    calls.Send("hangup");
    EXPECT_TRUE(answers.WaitFor("disconnected")) << answers.Output();
    calls.Send("quit");
    answers.Send("quit");
    EXPECT_EQ(calls.Finish(), 0);
    EXPECT_EQ(answers.Finish(), 0);
}

// The package the build made is what the data service serves, length-prefixed and signed with the key
// the launcher writes into services.env for the client.
TEST_F(ServicesLauncher, TheBuildsDataPackageIsOfferedSignedWithTheAdvertisedKey) {
    const char* zipPath = std::getenv("VELA_DATA_PACKAGE");
    if (zipPath == nullptr) GTEST_SKIP() << "this build makes no data package (no screen-sharing libraries)";
    std::ifstream zipFile(zipPath, std::ios::binary);
    const std::string zip{std::istreambuf_iterator<char>(zipFile), {}};
    ASSERT_FALSE(zip.empty()) << zipPath;
    vela::test::LocalServices services;
    START_SERVICES(services);
    const std::string key = services.Get("VELA_PACKAGE_PUBLIC_KEY");
    ASSERT_EQ(key.size(), 64u) << "services.env advertises no package key: \"" << key << "\"";

    const std::string body =
        HttpsGet("https://localhost:" + services.Get("VELA_SOAP_PORT") + "/updateveladata_7",
                 services.Get("VELA_SOAP_CA_FILE"));
    ASSERT_GT(body.size(), 4u);
    const QByteArray payload = QByteArray::fromStdString(body.substr(4));
    const auto announced = static_cast<quint32>(static_cast<unsigned char>(body[0])) |
                           static_cast<quint32>(static_cast<unsigned char>(body[1])) << 8 |
                           static_cast<quint32>(static_cast<unsigned char>(body[2])) << 16 |
                           static_cast<quint32>(static_cast<unsigned char>(body[3])) << 24;
    EXPECT_EQ(announced, static_cast<quint32>(payload.size()));
    const auto split = SplitSignedPackage(payload);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->archive, QByteArray::fromStdString(zip));
    EXPECT_TRUE(VerifyPackageSignature(split->archive, split->signature, QByteArray::fromHex(key.c_str())));
}

// A server that dies is started again on its port; the others go on as they were.
TEST_F(ServicesLauncher, AServerThatDiesIsStartedAgainAndTheOthersGoOn) {
    vela::test::LocalServices services;
    START_SERVICES(services);
    const std::vector<pid_t> before = services.ServerPids();
    ASSERT_GE(before.size(), 2u);
    const pid_t devservice = before.front();  // started first
    ASSERT_EQ(::kill(devservice, SIGKILL), 0);

    // services.env lists its successor once it answers again.
    std::vector<pid_t> after;
    const auto successorListed = [&] {
        const auto values = vela::test::ParseEnvText(vela::test::ReadText(services.EnvFile()));
        const auto pids = values.find("VELA_SERVICES_PIDS");
        if (pids == values.end()) return false;
        after.clear();
        std::istringstream in(pids->second);
        for (pid_t pid; in >> pid;)
            after.push_back(pid);
        return after.size() == before.size() &&
               std::find(after.begin(), after.end(), devservice) == after.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!successorListed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(successorListed()) << services.LauncherOutput();
    for (const pid_t pid : before) {
        if (pid == devservice) continue;
        EXPECT_EQ(::kill(pid, 0), 0) << "server " << pid << " stopped with the data service";
    }
    EXPECT_NE(services.LauncherOutput().find("devservice ended unexpectedly"), std::string::npos)
        << services.LauncherOutput();
    // It serves on the same address: a sign-in goes through.
    EXPECT_EQ(SettingsRows(services, "ivanov").count("sipserver"), 1u);
}

TEST_F(ServicesLauncher, StopsEveryServerByPidKeepsTheStoreAndReseedsOnlyWhenAsked) {
    vela::test::ScratchDir scratch("services-restart");
    const fs::path folder = scratch.path() / "data";
    const fs::path store = folder / "devservice" / "devservice.s3db";
    const std::string kept = "Сохранено между запусками";
    const char* question = "SELECT Question FROM Incidents WHERE S_ID='1C000000-0000-4000-8000-000000000002'";
    std::vector<pid_t> servers;
    std::string firstSip;
    {
        vela::test::LocalServices services(folder);
        START_SERVICES(services);
        servers = services.ServerPids();
        ASSERT_EQ(servers.size(), 6u) << services.Get("VELA_SERVICES_PIDS");  // the relay is one of them
        firstSip = SettingsRows(services, "ivanov").at("sipserver");

        // A second launcher on the same folder refuses to start another set.
        const std::string again = "'" + vela::test::LocalServices::Launcher().string() + "' --data '" +
                                  folder.string() + "' --free-ports --devservice '" +
                                  vela::test::LocalServices::DevServiceProgram() + "' >/dev/null 2>&1";
        const int status = std::system(again.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        services.Stop();
        for (const pid_t pid : servers)
            EXPECT_NE(::kill(pid, 0), 0) << "server " << pid << " still runs";
        EXPECT_FALSE(fs::exists(folder / "services.env"));
    }
    // Something the users changed while it ran.
    ASSERT_EQ(Sql(store, "UPDATE Incidents SET Question='" + kept +
                             "' WHERE S_ID='1C000000-0000-4000-8000-000000000002'"),
              "");
    ASSERT_EQ(Sql(store, question), kept);
    {
        // The next start takes other free ports: the store keeps its data and its settings follow them.
        vela::test::LocalServices services(folder);
        START_SERVICES(services);
        const auto rows = SettingsRows(services, "ivanov");
        EXPECT_EQ(rows.at("sipserver"), services.Get("VELA_SIP_HOST") + ":" + services.Get("VELA_SIP_PORT"))
            << "first run: " << firstSip;
        EXPECT_EQ(rows.at("jabberserver"),
                  services.Get("VELA_CHAT_HOST") + ":" + services.Get("VELA_CHAT_PORT"));
        EXPECT_EQ(Sql(store, question), kept);
        EXPECT_NE(services.LauncherOutput().find("keeps its store"), std::string::npos)
            << services.LauncherOutput();
    }
    // Made again from the seed only when asked, and it says so.
    vela::test::LocalServices services(folder);
    std::string why;
    ASSERT_TRUE(services.Start(&why, {"--reseed"})) << why;
    EXPECT_NE(Sql(store, question), kept);
    EXPECT_FALSE(Sql(store, question).empty());
    EXPECT_NE(services.LauncherOutput().find("made again from the seed, as asked"), std::string::npos)
        << services.LauncherOutput();
}

TEST(ServicesEnvFile, ParsesShellQuotedValues) {
    const struct {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"A=plain", "A", "plain"},
        {"B='two words'", "B", "two words"},
        {"C='it'\"'\"'s'", "C", "it's"},
        {"D=", "D", ""},
        {"E='/tmp/a b/ca.pem'", "E", "/tmp/a b/ca.pem"},
        {"F=\"x\\\"y\"", "F", "x\"y"},
    };
    for (const auto& c : cases) {
        const auto values = vela::test::ParseEnvText(std::string("# comment\n\n") + c.line + "\n");
        ASSERT_EQ(values.count(c.key), 1u) << c.line;
        EXPECT_EQ(values.at(c.key), c.value) << c.line;
        EXPECT_EQ(values.size(), 1u) << c.line;
    }
}

}  // namespace
