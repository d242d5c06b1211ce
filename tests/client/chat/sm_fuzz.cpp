// Fuzz target over the stream-management elements a server sends: reading each element and applying it to
// the acknowledgement queue, which must stay consistent (nothing acknowledged twice, never more than was
// sent) whatever counts arrive.
#include "client/chat/StreamManagement.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

using namespace vela::chat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TXmlNode top;
    if (!ParseXmlSequence(input, false, top, nullptr)) return 0;
    TStreamManagement sm;
    sm.Enabled();
    uint64_t nextMessage = 0;
    std::set<uint64_t> acked;
    for (const TXmlNode& element : top.Children) {
        // Something of ours goes out before each element: a message, or two stanzas in one piece.
        const int stanzas = element.Name.size() % 2 + 1;
        sm.Sent("<message/>", stanzas, stanzas == 1 ? ++nextMessage : 0);
        const TSmElement e = ParseSmElement(element);
        switch (e.Kind) {
            case TSmElement::Enabled:
                sm.OnEnabled(e);
                break;
            case TSmElement::Resumed:
            case TSmElement::Answer:
            case TSmElement::Failed:
                if (e.HasH)
                    for (const uint64_t id : sm.Acknowledge(e.H))
                        if (!acked.insert(id).second || id > nextMessage) std::abort();
                if (e.Kind == TSmElement::Failed) {
                    sm.TakeUnacked();
                    sm.EndSession();
                    sm.Enabled();
                }
                break;
            case TSmElement::Request:
                sm.CountInbound();
                break;
            case TSmElement::None:
                break;
        }
        for (const uint64_t id : sm.UnackedMessages())
            if (acked.count(id)) std::abort();
    }
    return 0;
}
