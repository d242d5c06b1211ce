// Fuzz target: the command channel past its frames. Every complete packet of the stream is decoded
// the way the client's channel decodes it and, when it is a command (data type 220), read into the
// command it asks for. No crash, and an authorization's login and password never hold the separator.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/core/SessionController.h"
#include "client/core/VelaCommand.h"
#include "client/remote/CommandChannelFrame.h"
#include "client/remote/VariantArrayFormat.h"

using namespace vela::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFrameReader reader(1 << 20);
    std::vector<TPacket> packets;
    reader.Feed(reinterpret_cast<const char*>(data), int64_t(size), packets);
    for (const TPacket& packet : packets) {
        if (packet.DataType != vela::core::kPipeDataCommand || packet.PayloadFormat != kPayloadVariantArray)
            continue;
        try {
            const TVariant value = GetSA(packet.Payload.constData(), packet.Payload.size());
            const auto command = vela::core::ReadVelaCommand(value);
            if (!command) continue;
            if (command->Login.contains(QChar(3)) || command->Password.contains(QChar(3))) std::abort();
        } catch (const ESerializeError&) {
        }
    }
    return 0;
}
