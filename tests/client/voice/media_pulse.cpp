// TPrivatePulse: writes the daemon's configuration, starts it in user mode and waits for its socket.
#include "media_pulse.h"

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vela::voice::test {

bool TPrivatePulse::Start() {
    if (!vela::test::HaveProgram("pulseaudio") || !vela::test::HaveProgram("pactl")) return false;
    FDir = std::make_unique<vela::test::ScratchDir>("media-pulse");
    auto dir = FDir->path();
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "state");
    std::string run = (dir / "run").string();
    {
        std::ofstream pa(dir / "devices.pa");
        pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << run << "/native\n"
           << "load-module module-null-sink sink_name=probe_sink sink_properties=device.description="
           << kSpeaker << "\n"
           << "load-module module-null-sink sink_name=probe_sink2 sink_properties=device.description="
           << kHeadset << "\n"
           << "load-module module-remap-source master=probe_sink.monitor source_name=probe_loop "
              "source_properties=device.description="
           << kLoopbackMic << "\n"
           << "load-module module-pipe-source source_name=probe_fifo_mic file=" << run
           << "/mic.fifo format=s16le rate=8000 channels=1 source_properties=device.description=" << kFifoMic
           << "\n"
           << "set-default-sink probe_sink\nset-default-source probe_loop\n";
    }
    std::string state = (dir / "state").string();
    setenv("HOME", state.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("XDG_CONFIG_HOME", state.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
    setenv("PULSE_STATE_PATH", state.c_str(), 1);
    std::string server = "unix:" + run + "/native";
    setenv("PULSE_SERVER", server.c_str(), 1);
    std::string config = (dir / "devices.pa").string();
    if (!FProcess.start({"pulseaudio", "-n", "-F", config, "--daemonize=no", "--system=no", "--disallow-exit",
                         "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                         "--log-target=stderr", "--log-level=info"},
                        dir / "pa.log"))
        return false;
    std::string probe = "pactl info >/dev/null 2>&1";
    for (int i = 0; i < 100; ++i) {
        if (std::system(probe.c_str()) == 0) return true;
        if (!FProcess.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void TPrivatePulse::Stop() {
    FProcess.stop();
}

std::filesystem::path TPrivatePulse::MicFifo() const {
    return FDir->path() / "run" / "mic.fifo";
}

}  // namespace vela::voice::test
