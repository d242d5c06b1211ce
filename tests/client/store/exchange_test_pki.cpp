// A certificate authority and a server certificate made for one test run, by the development service's
// certificate code.
#include "exchange_test_pki.h"

#include "tools/devservice/Certificates.h"

namespace vela::test {

TestPki MakeTestPki(const std::string& caName, const std::vector<std::string>& dnsNames) {
    QStringList names;
    for (const std::string& dns : dnsNames)
        names << QString::fromStdString(dns);
    const devservice::CertificateSet made = devservice::MakeCertificates(caName, names);
    return TestPki{made.caCertPem, made.serverCertPem, made.serverKeyPem};
}

}  // namespace vela::test
