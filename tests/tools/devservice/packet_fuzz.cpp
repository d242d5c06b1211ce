// Fuzz target: request packets of any content against the service over a seeded in-memory store;
// every input must come back as a readable response packet.
#include "client/store/VelaEntities.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Manager.h"
#include "tools/devservice/ExchangeService.h"
#include "tools/devservice/SeedData.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

vela::devservice::ExchangeService& Service() {
    static std::unique_ptr<vela::devservice::ExchangeService> service = [] {
        vela::store::RegisterVelaObjects();
        vela::store::ORMManager().Start(QStringLiteral(":memory:"));
        vela::devservice::CreateServiceTables();
        vela::devservice::SeedIfEmpty(QStringLiteral(VELA_DEVSERVICE_SEED), {}, QDateTime::currentDateTime(),
                                      1000);
        return std::make_unique<vela::devservice::ExchangeService>(vela::devservice::ServiceSettings{});
    }();
    return *service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    vela::devservice::RequestSummary summary;
    const QString reply = Service().HandlePacket(text, summary);
    vela::store::TORMResponse response;
    response.LoadFromXML(reply);  // throws (and so fails the run) when the reply is not XML
    if (response.ResultInfo().GetCode() != summary.code) __builtin_trap();
    return 0;
}
