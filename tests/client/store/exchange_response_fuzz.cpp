// Fuzz target: response packet text as the server sends it, read from its bytes and applied to a
// store holding the domain entities; and read as a document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <QUtf8StringView>

#include "client/store/VelaEntities.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"

using namespace vela::store;

namespace {

// A fresh in-memory store every few hundred inputs keeps the tables small.
TORMExchange& Exchange() {
    static int uses = 0;
    static std::shared_ptr<TORMExchange> exchange;
    if (!exchange || ++uses % 500 == 0) {
        exchange.reset();
        FreeORMManager();
        RegisterVelaObjects();
        ORMManager().Start(QStringLiteral(":memory:"));
        exchange = CreateORMExchange();
    }
    return *exchange;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TORMExchange& exchange = Exchange();
    bool readFromBytes = false;
    try {
        // As a reply arrives: read from its bytes into the compact tree.
        TORMResponse response;
        response.LoadFromUtf8(QByteArray(bytes));
        readFromBytes = true;
        (void)response.ResultInfo().GetCode();
        exchange.LoadChangesObject(response);
        // What was read is written back and read again.
        TORMResponse again;
        again.LoadFromXML(response.XML());
    } catch (const std::exception&) {
    }
    exchange.Log.clear();
    // Read as a document, the text is taken only where its bytes are (the one packet reader decides),
    // and its sections then read without a failure of any kind.
    TORMResponse document;
    try {
        document.LoadFromXML(QString::fromUtf8(bytes));
    } catch (const TORMXMLParseError&) {
        return 0;
    }
    if (!readFromBytes && QUtf8StringView(bytes).isValidUtf8()) std::abort();
    (void)document.DataSections(QStringLiteral("references"));
    return 0;
}
