// A private PulseAudio daemon for the media tests: null sinks, a loopback microphone and a FIFO
// microphone on a socket in a scratch folder, started and stopped by PID.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/PeerProcess.h"

namespace vela::voice::test {

class TPrivatePulse {
public:
    // Device names as the phone sees them.
    static constexpr const char* kSpeaker = "Probe_Speaker";
    static constexpr const char* kHeadset = "Probe_Headset";
    static constexpr const char* kLoopbackMic = "Probe_Loopback_Mic";
    static constexpr const char* kFifoMic = "Probe_Fifo_Mic";

    // Starts the daemon and points this process (PULSE_SERVER, HOME, XDG_RUNTIME_DIR) at it.
    bool Start();
    void Stop();
    ~TPrivatePulse() { Stop(); }
    std::filesystem::path MicFifo() const;

private:
    std::unique_ptr<vela::test::ScratchDir> FDir;
    vela::test::PeerProcess FProcess;
};

}  // namespace vela::voice::test
