// Certificates: the service's own certificate authority and server certificate, made on first
// start in the data folder (ca.pem, ca.key, server.pem, server.key) and reused afterwards.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace vela::devservice {

struct CertificateFiles {
    QString caCert;      // what the client is pointed at (VELA_SOAP_CA_FILE)
    QString serverCert;  // server certificate followed by nothing else
    QString serverKey;
};

// A certificate authority and a server certificate signed by it, in PEM.
struct CertificateSet {
    QByteArray caCertPem;
    QByteArray caKeyPem;
    QByteArray serverCertPem;
    QByteArray serverKeyPem;
};

// Makes a CA named caName and a server certificate for hostNames (DNS names, addresses as IP names; the
// first is the common name). Throws std::runtime_error on failure.
CertificateSet MakeCertificates(const std::string& caName, const QStringList& hostNames);

// Creates the files when any is missing; hostNames become DNS names, addresses IP names of the
// server certificate. Keys are written with mode 0600. Throws std::runtime_error on failure.
CertificateFiles EnsureCertificates(const QString& dataDir, const QStringList& hostNames);

}  // namespace vela::devservice
