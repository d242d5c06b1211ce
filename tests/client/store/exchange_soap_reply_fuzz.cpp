// Fuzz target: a SOAP reply as the data service sends it, read by the client's reader. Whatever the
// bytes, the reader returns a reply or throws SoapFormatError, and the value it gives as UTF-8 is
// the one it gives as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "client/store/SoapEnvelope.h"

using namespace vela::store::soap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray utf8;
    OrmReply compact;
    try {
        compact = ParseOrmRequestReplyCompact(QByteArray(body), utf8);
    } catch (const SoapFormatError&) {
        return 0;
    }
    const OrmReply reply = ParseOrmRequestReply(body);
    if (reply.isFault != compact.isFault || reply.result != compact.result ||
        reply.faultString != compact.faultString || reply.response != QString::fromUtf8(utf8))
        std::abort();
    return 0;
}
