// Certificates: the service's own certificate authority and server certificate, made on first
// start in the data folder (ca.pem, ca.key, server.pem, server.key) and reused afterwards.
#pragma once

#include <QString>
#include <QStringList>

namespace vela::devservice {

struct CertificateFiles {
    QString caCert;      // what the client is pointed at (VELA_SOAP_CA_FILE)
    QString serverCert;  // server certificate followed by nothing else
    QString serverKey;
};

// Creates the files when any is missing; hostNames become DNS names, addresses IP names of the
// server certificate. Keys are written with mode 0600. Throws std::runtime_error on failure.
CertificateFiles EnsureCertificates(const QString& dataDir, const QStringList& hostNames);

}  // namespace vela::devservice
