// A certificate authority and a server certificate made for one test run (EC P-256).
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

namespace vela::test {

struct TestPki {
    QByteArray caCertPem;
    QByteArray serverCertPem;
    QByteArray serverKeyPem;
};

// A CA named caName and a server certificate for the given DNS names, signed by it.
TestPki MakeTestPki(const std::string& caName, const std::vector<std::string>& dnsNames);

}  // namespace vela::test
