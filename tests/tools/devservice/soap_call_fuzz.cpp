// Fuzz target: the SOAP call envelope as the development service reads it from a client's request
// body (what reaches the exchange past the HTTP layer), and the chat file request a client's
// User-Agent carries. A call read from the bytes must read back the same from the envelope the
// client side builds for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <QByteArray>
#include <QString>

#include "client/store/SoapEnvelope.h"
#include "tools/devservice/ServiceRoutes.h"

using namespace vela::store::soap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString author, file;
    // Its ids and names are checked by the route that uses them; here only the reading itself.
    (void)vela::devservice::ParseFileRequest(body, author, file);
    OrmCall call;
    try {
        call = ParseOrmRequestCall(body);
    } catch (const SoapFormatError&) {
        return 0;
    }
    const OrmCall again = ParseOrmRequestCall(BuildOrmRequestCall(call.request, call.response));
    if (again.request != call.request || again.response != call.response) std::abort();
    return 0;
}
