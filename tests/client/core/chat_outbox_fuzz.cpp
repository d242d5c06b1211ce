// Fuzz target: any bytes as the content of a chat outbox file must parse without a crash into
// messages that each have a recipient and a body, and what the parser returns must come back
// unchanged after being written out as a file's content and read again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QByteArray>

#include "client/core/ChatOutbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bool readable = false;
    const std::vector<vela::core::TOutboxMessage> messages = vela::core::ParseChatOutbox(text, &readable);
    if (!readable && !messages.empty()) std::abort();
    for (const vela::core::TOutboxMessage& m : messages)
        if (m.To.isEmpty() || m.Body.isEmpty()) std::abort();
    bool again = false;
    if (vela::core::ParseChatOutbox(vela::core::ChatOutboxText(messages), &again) != messages || !again)
        std::abort();
    return 0;
}
