// The relay's files for a benchmark: a CA and a server certificate for 127.0.0.1 made into a
// temporary folder, the relay's default options pointing at them, and the CA file clients trust.
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "tools/devservice/Certificates.h"
#include "tools/vela-relay/RelayServer.h"

namespace vela::bench {

class BenchRelayFiles {
public:
    BenchRelayFiles() {
        const auto made = devservice::MakeCertificates("Bench CA", {"127.0.0.1"});
        Write("ca.pem", made.caCertPem);
        Write("server.pem", made.serverCertPem);
        Write("server.key", made.serverKeyPem);
    }
    std::string CAFile() const { return FDir.filePath("ca.pem").toStdString(); }
    relay::RelayOptions Options() const {
        relay::RelayOptions options;
        options.certFile = FDir.filePath("server.pem").toStdString();
        options.keyFile = FDir.filePath("server.key").toStdString();
        return options;
    }

private:
    void Write(const char* name, const QByteArray& bytes) {
        QFile f(FDir.filePath(name));
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }

    QTemporaryDir FDir;
};

}  // namespace vela::bench
