// Fuzz target: any datagram handed to an engine with a registered account and a call in progress.
#include "client/voice/SipEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vela::voice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ISipEnginePtr engine = [] {
        auto e = CreateSipEngine(0);
        e->SetEventHandler(std::make_shared<TSipEventHandlerBase>());
        e->SetSendHook([](const std::string&, const std::string&, int) {});
        e->SetActive(true);
        auto account = e->AddAccount("", "192.0.2.1", "", "secret", "1001");
        account->SetLocalIP("192.0.2.10");
        e->ConnectAccount(account);
        return e;
    }();
    try {
        engine->ReceiveDatagram(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const ESipError&) {
        // Engine errors are reported by the socket thread's loop; they are not crashes.
    }
    // Keep the call list from growing without bound across inputs.
    for (const auto& call : engine->GetCalls())
        engine->RemoveCall(call);
    return 0;
}
