// Test side of the session tests: the process set-up they share (scratch folder, log, a controller
// over its own settings file), the development data service started on loopback from a fresh data
// folder (stopped by PID), what it logged, and a host that records what the controller asked of it.
#pragma once

#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/core/ClientHost.h"
#include "client/core/SessionController.h"
#include "support/LocalServices.h"
#include "support/PeerProcess.h"

namespace vela::core::test {

// What a session test sets up once per process: a scratch folder holding the client's logs,
// machine-wide files and settings (VELA_LOG_DIR, VELA_MACHINE_DIR, XDG_CONFIG_HOME), a free local
// SIP port, and the log started; the destructor stops the log and removes the folder.
class ClientSandbox {
public:
    explicit ClientSandbox(const std::string& tag);
    ~ClientSandbox();
    ClientSandbox(const ClientSandbox&) = delete;
    ClientSandbox& operator=(const ClientSandbox&) = delete;
    const std::filesystem::path& path() const { return scratch_.path(); }
    // A fresh controller on the folder's settings file and files folder, the session state reset and
    // no command channel.
    std::unique_ptr<TClient> NewClient() const;
    // Forgets the consultants the customers' clients keep for their next start, so that a test's
    // assignment does not carry over into the next test.
    void ForgetKeptConsultants() const;

private:
    vela::test::ScratchDir scratch_;
};

// Fills in the sign-in form as a user who ticks "remember" and starts the controller.
void SignIn(TClient& client, const QString& login, const QString& password);

// The whole local service (scripts/services) for one test suite. When it cannot start, `why` says
// why; missing peers outside CI skip the tests, anything else fails them.
struct SuiteServices {
    void Start(const std::filesystem::path& folder);
    bool Skip() const { return !running && peersMissing; }
    vela::test::LocalServices* operator->() const { return running.get(); }

    std::unique_ptr<vela::test::LocalServices> running;
    std::string why;
    bool peersMissing = false;
};

// The data service alone. The chat, phone, FTP and relay addresses it hands out at sign-in name
// ports this test chose (nothing listens there unless the test does), never the usual ones: a client
// signed in by a test must not reach a server somebody else runs on this machine.
class DevService {
public:
    // Extra switches go to the service as they are (e.g. --min-version, --chat-host); a switch given
    // there replaces the chosen address.
    bool Start(const std::filesystem::path& dir, const std::vector<std::string>& extra = {});
    void Stop() { process_.stop(); }
    int Port() const { return port_; }
    // The ports of the addresses in the seed (127.0.0.1 each).
    int ChatPort() const { return chatPort_; }
    int SipPort() const { return sipPort_; }
    int FtpPort() const { return ftpPort_; }
    int RelayPort() const { return relayPort_; }
    pid_t Pid() const { return process_.pid(); }
    std::filesystem::path CAFile() const { return data_ / "ca.pem"; }
    std::filesystem::path Database() const { return data_ / "devservice.s3db"; }
    // Its request log: one line per request (command, login, sections, result code).
    std::string Log() const;
    // Lines of the log holding all the given parts.
    int CountLines(std::initializer_list<const char*> parts) const;
    // A text value of the service's own database (first column of the first row), "" when none.
    std::string Scalar(const std::string& sql) const;

private:
    vela::test::PeerProcess process_;
    std::filesystem::path data_, log_;
    int port_ = 0;
    int chatPort_ = 0, sipPort_ = 0, ftpPort_ = 0, relayPort_ = 0;
};

// Points ConnectSettings at the service (host, port, CA file).
void UseService(const DevService& service);
void UseService(const vela::test::LocalServices& services);

class RecordingHost : public IClientHost {
public:
    void SetViewMode(TViewMode mode) override { modes.push_back(mode); }
    void ExitAction() override { ++exits; }
    void ShowLoginDialog() override { ++loginDialogs; }
    void CloseLoginDialog() override { ++loginDialogCloses; }
    void ShowRegistration() override { ++registrations; }
    void ShowError(const QString& text) override { errors.push_back(text); }

    std::vector<TViewMode> modes;
    std::vector<QString> errors;
    int exits = 0, loginDialogs = 0, loginDialogCloses = 0, registrations = 0;
};

// The path of the devservice program (VELA_DEVSERVICE_BIN).
std::string DevServiceBinary();

}  // namespace vela::core::test
