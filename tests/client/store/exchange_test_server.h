// A small HTTP or HTTPS server on 127.0.0.1 for the SOAP port tests: runs on its own Qt thread
// and answers each POST through a handler.
#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "exchange_test_pki.h"

namespace vela::test {

struct HttpExchange {
    QByteArray soapAction;  // the SOAPAction header value
    QByteArray body;
};

class SoapTestServer {
public:
    // Returns the reply body and sets the HTTP status (200 by default).
    using Handler = std::function<QByteArray(const HttpExchange& request, int& status)>;

    // Plain HTTP without tls; HTTPS with the server certificate of tls.
    SoapTestServer(Handler handler, std::optional<TestPki> tls);
    ~SoapTestServer();
    SoapTestServer(const SoapTestServer&) = delete;
    SoapTestServer& operator=(const SoapTestServer&) = delete;

    int port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    class Thread;
    std::unique_ptr<Thread> thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

}  // namespace vela::test
