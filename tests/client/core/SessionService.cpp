// The development data service for the session tests.
#include "SessionService.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/core/ConnectSettings.h"
#include "common/BaseLog.h"

namespace vela::core::test {

using namespace std::chrono_literals;

// Points logs, machine data, configuration and the client's local SIP port into this sandbox
// through the environment, all before StartLog runs.
ClientSandbox::ClientSandbox(const std::string& tag) : scratch_(tag) {
    ::setenv("VELA_LOG_DIR", (path() / "logs").c_str(), 1);
    ::setenv("VELA_MACHINE_DIR", (path() / "machine").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path() / "config").c_str(), 1);
    ::setenv("VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort()).c_str(), 1);
    vela::StartLog();
}

// Stops the logging started by the constructor.
ClientSandbox::~ClientSandbox() {
    vela::StopLog();
}

std::unique_ptr<TClient> ClientSandbox::NewClient() const {
    // Resets the shared Session() before each new client is built.
    Session().Reset();
    TClientConfig config;
    config.SettingsFileName = QString::fromStdString((path() / "Vela_Client.ini").string());
    config.FilesDir = QString::fromStdString((path() / "Files").string());
    config.StartPipeServer = false;
    return std::make_unique<TClient>(config);
}

// Deletes top-level sandbox files whose names contain serving-consultant- or served-customer-;
// subfolders are not searched.
void ClientSandbox::ForgetKeptConsultants() const {
    for (const auto& entry : std::filesystem::directory_iterator(path()))
        if (const std::string name = entry.path().filename().string();
            name.find("serving-consultant-") != std::string::npos ||
            name.find("served-customer-") != std::string::npos)
            std::filesystem::remove(entry.path());
}

// Fills the global ConnectSettings with auto sign-in before Init, so the credentials are in place
// first.
void SignIn(TClient& client, const QString& login, const QString& password) {
    ConnectSettings.FLogin = login;
    ConnectSettings.FPassword = password;
    ConnectSettings.AutoLogin = true;
    client.Init();
}

void SuiteServices::Start(const std::filesystem::path& folder) {
    running = std::make_unique<vela::test::LocalServices>(folder);
    if (running->Start(&why)) return;
    // On any failure running is reset, so a null running means the services did not start and why
    // holds the reason; peersMissing is set only when peers are missing but not required.
    peersMissing = running->PeersMissing() && !vela::test::PeersRequired();
    running.reset();
}

std::string DevServiceBinary() {
    // VELA_DEVSERVICE_BIN overrides the program; otherwise the bare name is used.
    const char* path = std::getenv("VELA_DEVSERVICE_BIN");
    return path ? path : "vela-devservice";
}

bool DevService::Start(const std::filesystem::path& dir, const std::vector<std::string>& extra) {
    data_ = dir / "service";
    log_ = dir / "service.log";
    port_ = vela::test::FreeTcpPort();
    chatPort_ = vela::test::FreeTcpPort();
    sipPort_ = vela::test::FreeUdpPort();
    ftpPort_ = vela::test::FreeTcpPort();
    relayPort_ = vela::test::FreeTcpPort();
    std::vector<std::string> argv{
        DevServiceBinary(), "--data", data_.string(), "--https-port", std::to_string(port_),
        "--http-port",      "0"};
    const std::pair<std::string, std::string> addresses[] = {
        {"--chat-host", "127.0.0.1:" + std::to_string(chatPort_)},
        {"--sip-host", "127.0.0.1"},
        {"--sip-port", std::to_string(sipPort_)},
        {"--ftp-host", "127.0.0.1"},
        {"--ftp-port", std::to_string(ftpPort_)},
        {"--vnc-host", "127.0.0.1"},
        {"--vnc-port", std::to_string(relayPort_)}};
    // A default flag is added only when extra lacks that flag name, so the caller's own value
    // replaces it.
    for (const auto& [name, value] : addresses) {
        if (std::find(extra.begin(), extra.end(), name) == extra.end())
            argv.insert(argv.end(), {name, value});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.start(argv, log_)) return false;
    // Ready once the HTTPS port accepts connections, within 60 seconds.
    return vela::test::WaitForTcpPort(port_, 60s);
}

std::string DevService::Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the log lines that hold every part; {"ERROR","sip"} counts only lines with both, and with
// no parts every line counts.
int DevService::CountLines(std::initializer_list<const char*> parts) const {
    std::istringstream in(Log());
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const char* part : parts)
            all = all && line.find(part) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

std::string DevService::Scalar(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::string result;
    // Read-only; a failure to open, prepare or step, or a NULL first column, yields an empty
    // string.
    if (sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to 10 seconds while the running service holds a lock.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            if (text) result = reinterpret_cast<const char*>(text);
        }
        sqlite3_finalize(stmt);
    }
    // Called even when opening failed, since sqlite3_open_v2 may still return a handle.
    sqlite3_close(db);
    return result;
}

// Resets every connection setting to its default, then points the settings at the service's HTTPS
// port and CA file.
void UseService(const DevService& service) {
    ConnectSettings = TConnectSettings();
    ConnectSettings.Server = QStringLiteral("localhost:%1").arg(service.Port());
    ConnectSettings.CAFile = QString::fromStdString(service.CAFile().string());
}

void UseService(const vela::test::LocalServices& services) {
    ConnectSettings = TConnectSettings();
    ConnectSettings.Server = QString::fromStdString("localhost:" + services.Get("VELA_SOAP_PORT"));
    ConnectSettings.CAFile = QString::fromStdString(services.Get("VELA_SOAP_CA_FILE"));
}

}  // namespace vela::core::test
