// RelayBridge: a side's relay link, greeted and paired, bridged to a local socket pair whose other
// end the VNC library speaks over as if it were the peer's socket.
#pragma once

#include <atomic>
#include <thread>

#include "client/remote/sharing/RelayLink.h"
#include "client/remote/sharing/SharingSession.h"

namespace vela::sharing {

class RelayBridge {
public:
    // Connects to the relay of target, greets it in role and waits until the pair is made ("WAIT"
    // lines are skipped), then starts pumping bytes between the link and the local pair. Throws
    // RelayError with the reason in words, or with an empty text when stop was set while waiting.
    RelayBridge(const SessionTarget& target, RelayRole role, const std::atomic<bool>& stop);
    ~RelayBridge();
    RelayBridge(const RelayBridge&) = delete;
    RelayBridge& operator=(const RelayBridge&) = delete;

    // The local socket for the VNC library; the library owns and closes it.
    int LibrarySocket() const { return FLibraryEnd; }
    // True once the relay side has ended (the peer left, the relay closed, an error).
    bool RelayEnded() const { return FRelayEnded; }
    // Closes the link and the bridge's end of the pair and waits for the pump; safe to call twice.
    void Close();

private:
    RelayLink FLink;
    int FLibraryEnd = -1;
    int FBridgeEnd = -1;
    std::atomic<bool> FRelayEnded{false};
    std::thread FPump;
};

}  // namespace vela::sharing
