// Real peers for the chat integration tests: ejabberd (DIGEST-MD5, plain TCP) and tinyproxy (HTTP CONNECT),
// started from the templates in tests/peers on free loopback ports in scratch folders, stopped by PID.
#pragma once

#include "support/PeerProcess.h"

#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vela::chat::test {

class EjabberdPeer {
public:
    // Service: DIGEST-MD5 only over plain TCP, as the service's own server. Stock: SCRAM-stored passwords
    // and STARTTLS with a certificate from a test CA (CAFile), plus a listener without TLS (PlainPort) and
    // one with TLS 1.2 at most (Tls12Port). PlainOnly: as Stock without Tls12Port, PLAIN the only mechanism.
    enum class Flavour { Service, Stock, PlainOnly };
    ~EjabberdPeer();
    // Writes the configuration and starts the server; false with a reason when it cannot run here.
    bool Start(std::string* why, Flavour flavour = Flavour::Service);
    // Stops the server: SIGTERM (or SIGKILL when kill is set) to the Erlang VM's own PID.
    void Stop(bool kill = false);
    // Starts it again on the same port and data.
    bool Restart(std::string* why);
    // Freezes the server (SIGSTOP to the Erlang VM) or lets it run again (SIGCONT); true when signalled.
    bool Freeze(bool frozen);
    bool Ctl(const std::vector<std::string>& args);  // one ejabberdctl command
    bool AddUser(const std::string& user, const std::string& password);
    bool AddContacts(const std::string& a, const std::string& b);  // each in the other's roster, "both"

    int Port() const { return FPort; }
    int PlainPort() const { return FPlainPort; }
    int Tls12Port() const { return FTls12Port; }
    std::string CAFile() const { return (FDir / "etc/ca.pem").string(); }
    const std::string& Domain() const { return FDomain; }
    static bool CanRun(std::string* why);

private:
    bool Launch(std::string* why);
    pid_t BeamPid() const;

    std::filesystem::path FDir;  // scratch folder the ejabberd user can reach, removed by the destructor
    std::string FDomain = "localhost";
    int FPort = 0;
    int FDistPort = 0;
    int FPlainPort = 0;
    int FTls12Port = 0;
    std::string FNode;
    vela::test::PeerProcess FWrapper;
};

class TinyproxyPeer {
public:
    ~TinyproxyPeer() { Stop(); }
    // Basic auth when user is not empty.
    bool Start(const std::string& user, const std::string& password, std::string* why);
    void Stop();
    int Port() const { return FPort; }

private:
    std::unique_ptr<vela::test::ScratchDir> FDir;
    int FPort = 0;
    vela::test::PeerProcess FProcess;
};

}  // namespace vela::chat::test
