// A relay served in-process on a free loopback port with a freshly made CA and server certificate.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/PeerProcess.h"
#include "tools/devservice/Certificates.h"
#include "tools/vela-relay/RelayServer.h"

namespace vela::test {

inline void WriteBytes(const std::filesystem::path& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// Writes ca.pem, server.pem, server.key for 127.0.0.1 and localhost into dir.
inline void MakeRelayCertificates(const std::filesystem::path& dir,
                                  const QStringList& hostNames = {"127.0.0.1", "localhost"}) {
    const auto made = devservice::MakeCertificates("Relay test CA", hostNames);
    WriteBytes(dir / "ca.pem", made.caCertPem);
    WriteBytes(dir / "server.pem", made.serverCertPem);
    WriteBytes(dir / "server.key", made.serverKeyPem);
}

class InProcessRelay {
public:
    explicit InProcessRelay(relay::PairingLimits limits = {},
                            const QStringList& hostNames = {"127.0.0.1", "localhost"})
        : InProcessRelay(WithLimits(limits), hostNames) {}
    // certFile and keyFile of options are filled in here.
    explicit InProcessRelay(relay::RelayOptions options,
                            const QStringList& hostNames = {"127.0.0.1", "localhost"})
        : FDir("relay") {
        // The certificates must be on disk before the server is built, because the options point
        // the server at these files.
        MakeRelayCertificates(FDir.path(), hostNames);
        options.host = "127.0.0.1";
        // Port 0 lets the system pick a free port, so several relays can run at once; Port()
        // reports the one the server ended up with.
        options.port = 0;
        options.certFile = (FDir.path() / "server.pem").string();
        options.keyFile = (FDir.path() / "server.key").string();
        FServer = std::make_unique<relay::RelayServer>(options);
        // FServer is set before the thread starts, so the lambda never sees it empty; the loop
        // runs until FStop turns true.
        FThread = std::thread([this] { FServer->Run(FStop); });
    }
    ~InProcessRelay() {
        // FStop must be set before the join, or the join would wait on a loop that is never told
        // to end; the join also keeps FServer alive until Run has returned.
        FStop = true;
        FThread.join();
    }
    int Port() const { return FServer->Port(); }
    std::string CAFile() const { return (FDir.path() / "ca.pem").string(); }
    std::filesystem::path Dir() const { return FDir.path(); }
    relay::RelayServer& Server() { return *FServer; }

private:
    // Lets the limits-only constructor hand a full options value to the other constructor, which
    // then fills in host, port and files.
    static relay::RelayOptions WithLimits(relay::PairingLimits limits) {
        relay::RelayOptions options;
        options.limits = limits;
        return options;
    }

    // Declared first, so the directory exists before the constructor body writes into it and is
    // destroyed after the server that reads from it.
    ScratchDir FDir;
    // Written by the test thread and read by the server thread, hence atomic.
    std::atomic<bool> FStop{false};
    std::unique_ptr<relay::RelayServer> FServer;
    std::thread FThread;
};

}  // namespace vela::test
