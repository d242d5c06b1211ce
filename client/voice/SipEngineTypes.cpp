// Names of the engine's enumeration values.
#include "client/voice/SipEngineTypes.h"

namespace vela::voice {

const char* AccountStateName(TAccountState state) {
    static const char* const names[] = {"rsDisconnected",    "rsStunRequest", "rsConnecting",
                                        "rsAutConnecting",   "rsConnected",   "rsDisconnecting",
                                        "rsAutDisconnecting"};
    return state >= rsDisconnected && state <= rsAutDisconnecting ? names[state] : "?";
}

const char* CallStateName(TCallState state) {
    static const char* const names[] = {
        "csInactive",      "csConnecting",       "csAutConnecting", "csRinging",      "csActive",
        "csDisconnecting", "csAutDisconnecting", "csHold",          "csTransferring", "csAutTransferring"};
    return state >= csInactive && state <= csAutTransferring ? names[state] : "?";
}

}  // namespace vela::voice
