// The development data service for the session tests.
#include "SessionService.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/core/ConnectSettings.h"

namespace vela::core::test {

using namespace std::chrono_literals;

std::string DevServiceBinary() {
    const char* path = std::getenv("VELA_DEVSERVICE_BIN");
    return path ? path : "vela-devservice";
}

bool DevService::Start(const std::filesystem::path& dir, const std::vector<std::string>& extra) {
    data_ = dir / "service";
    log_ = dir / "service.log";
    port_ = vela::test::FreeTcpPort();
    std::vector<std::string> argv{
        DevServiceBinary(), "--data", data_.string(), "--https-port", std::to_string(port_),
        "--http-port",      "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.start(argv, log_)) return false;
    return vela::test::WaitForTcpPort(port_, 60s);
}

std::string DevService::Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    if (sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            if (text) result = reinterpret_cast<const char*>(text);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

void UseService(const DevService& service) {
    ConnectSettings = TConnectSettings();
    ConnectSettings.Server = QStringLiteral("localhost:%1").arg(service.Port());
    ConnectSettings.CAFile = QString::fromStdString(service.CAFile().string());
}

}  // namespace vela::core::test
