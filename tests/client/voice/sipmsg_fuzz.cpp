// Fuzz target: any bytes go through the SIP scanner and every builder that echoes a received message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/voice/SipBuilders.h"
#include "client/voice/SipMessage.h"

using namespace vela::voice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TSipMessage message(text);
    // The fields must be usable whatever they hold.
    for (int i = 0; i < message.GetRtpMapCount(); ++i)
        (void)message.GetRtpMap(i);
    for (int i = 0; i < message.RouteSetCount(); ++i)
        (void)message.GetRouteSet(i);
    (void)GetStatusResponse(message, "200 OK");
    (void)GetOkResponse(message);
    (void)GetOptionsOkResponse(message);
    (void)GetNotAcceptableResponse(message);
    (void)GetAckResponse(message);
    // A response built from the message parses again without fault.
    const TSipMessage again(GetStatusResponse(message, "180 Ringing"));
    (void)again;
    return 0;
}
