// The whole local service for end-to-end tests, started by the same launcher as scripts/run
// (scripts/services): data service, chat, phone registrar and FTP server on free loopback ports in a
// scratch folder, the seed accounts provisioned in each. Addresses and accounts come from the env
// file the launcher writes once everything answers; stopping goes to the launcher's PID, which stops
// every server by its own.
//
// A test using it names the data service program in its CTest environment, e.g.
//   vela_add_test(x ... ENV VELA_DEVSERVICE_BIN=$<TARGET_FILE:vela-devservice>)
//   add_dependencies(x vela-devservice)
// and reads addresses with Get("VELA_SOAP_URL"), Port("CHAT"), AccountOf("ivanov") ...
#pragma once

#include "support/PeerProcess.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vela::test {

// Parses the launcher's env file: KEY=value lines in shell quoting; comments and blank lines skipped.
// The whole file as it is; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

std::map<std::string, std::string> ParseEnvText(const std::string& text);

// True when a missing peer must fail the test instead of skipping it (CI=true).
bool PeersRequired();

class LocalServices {
public:
    struct Account {
        std::string login, password, role;
        std::string chatJid, chatPassword, sipUser, sipPassword, ftpUser, ftpPassword, lineName;
    };

    // folder: the data folder for the launcher (created if needed); empty: a scratch folder of its own.
    explicit LocalServices(std::filesystem::path folder = {});
    ~LocalServices();
    LocalServices(const LocalServices&) = delete;
    LocalServices& operator=(const LocalServices&) = delete;

    // Starts the launcher and waits until it is ready. On failure `why` says what went wrong and
    // PeersMissing() tells whether a program or package is missing (skip outside CI). Extra switches go
    // to the launcher as they are (e.g. --reseed).
    bool Start(std::string* why, const std::vector<std::string>& extra = {});
    // SIGTERM to the launcher and wait; if it does not end, SIGKILL to it and to every server it listed.
    void Stop();
    bool PeersMissing() const { return peersMissing_; }

    const std::map<std::string, std::string>& Values() const { return values_; }
    std::string Get(const std::string& key) const;
    int Port(const std::string& key) const;  // VELA_<key>_PORT as a number, 0 when absent
    std::vector<std::string> Logins() const;
    Account AccountOf(const std::string& login) const;
    // PIDs of the launcher's servers as it listed them.
    std::vector<pid_t> ServerPids() const;

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path EnvFile() const { return folder_ / "services.env"; }
    std::string LauncherOutput() const;

    // The launcher program and the data service it is given (VELA_DEVSERVICE_BIN).
    static std::filesystem::path Launcher();
    static std::string DevServiceProgram();

private:
    std::unique_ptr<ScratchDir> scratch_;
    std::filesystem::path folder_;
    PeerProcess launcher_;
    std::map<std::string, std::string> values_;
    bool peersMissing_ = false;
    int starts_ = 0;
};

}  // namespace vela::test
