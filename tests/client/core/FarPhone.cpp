// baresip as the far-end phone.
#include "FarPhone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

namespace vela::core::test {

using namespace std::chrono_literals;

namespace {

// Twenty seconds of a quiet 440 Hz tone, mono 8 kHz 16-bit, for baresip to send.
void WriteTone(const std::filesystem::path& file) {
    // At 8000 samples a second, twenty seconds come to 160000 samples, or 320000 bytes of 16-bit
    // data.
    const int rate = 8000, samples = 20 * rate;
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts the 36 bytes from WAVE through the data chunk's header, plus the
    // samples: 36 + 320000.
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // The byte rate is the rate times 2 bytes per mono frame (16000), followed by a 2-byte block
    // align and 16 bits per sample.
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(samples * 2);
    // An amplitude of 3000 out of a possible 32767 keeps the tone quiet; the signed sample goes
    // out through uint16_t with its bits unchanged.
    for (int i = 0; i < samples; ++i)
        u16(static_cast<uint16_t>(int16_t(3000 * std::sin(2 * M_PI * 440 * i / rate))));
}

}  // namespace

bool FarPhone::Start(const std::filesystem::path& dir, const std::string& user, const std::string& password,
                     int registrarPort, const std::string& answerMode) {
    // The ports are free when chosen, but a program running beside the test may take one before
    // baresip binds it; baresip then ends at once, and another choice of ports is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Only Ended, where baresip quit during the wait, leads to another attempt with fresh
        // ports; a launch failure or a registration timeout gives up at once.
        switch (StartOnce(dir, user, password, registrarPort, answerMode)) {
            case Started::Registered:
                return true;
            case Started::NotRegistered:
                return false;
            case Started::Ended:
                break;
        }
    }
    return false;
}

FarPhone::Started FarPhone::StartOnce(const std::filesystem::path& dir, const std::string& user,
                                      const std::string& password, int registrarPort,
                                      const std::string& answerMode) {
    // Set first so that Log() reads this attempt's folder.
    dir_ = dir;
    std::filesystem::create_directories(dir);
    WriteTone(dir / "tone.wav");
    const int sipPort = vela::test::FreeUdpPort();
    consPort_ = vela::test::FreeUdpPort();
    // Clearing the low bit makes the base even: 40001 becomes 40000, giving the range 40000-40099.
    const int rtpMin = vela::test::FreeUdpPort() & ~1;
    std::ostringstream config;
    config << "poll_method\t\tepoll\nsip_listen\t\t127.0.0.1:" << sipPort << "\n"
           << "call_local_timeout\t120\ncall_max_calls\t\t4\n"
           << "audio_player\t\taubridge,nil\naudio_source\t\taufile," << (dir / "tone.wav").string() << "\n"
           << "audio_alert\t\taubridge,alert\nrtp_timeout\t\t0\nrtcp_mux\t\tno\nrtp_ports\t\t" << rtpMin
           << "-" << rtpMin + 99 << "\n"
           << "dns_server\t\t127.0.0.1:53\nnet_interface\t\t127.0.0.1\n"
           << "module_path\t\t/usr/lib/baresip/modules\n"
           << "module\t\t\tcons.so\nmodule\t\t\tg711.so\nmodule\t\t\tgsm.so\n"
           << "module\t\t\taubridge.so\nmodule\t\t\taufile.so\nmodule_tmp\t\tuuid.so\n"
           << "module_tmp\t\taccount.so\nmodule_app\t\tmenu.so\n"
           << "cons_listen\t\t127.0.0.1:" << consPort_ << "\n";
    std::ofstream(dir / "config") << config.str();
    // The local registrar on registrarPort serves both as the account's domain port and as the
    // outbound proxy.
    std::ofstream(dir / "accounts") << "<sip:" << user << "@127.0.0.1:" << registrarPort
                                    << ">;auth_pass=" << password << ";answermode=" << answerMode
                                    << ";regint=300;outbound=\"sip:127.0.0.1:" << registrarPort << "\"\n";
    std::ofstream(dir / "contacts") << "";
    // A failure to launch is reported as NotRegistered, so Start does not retry it.
    if (!process_.start({"baresip", "-f", dir.string()}, dir / "baresip.log")) return Started::NotRegistered;
    // Polls the log every 100 ms, up to 600 times, which is about 60 seconds.
    for (int i = 0; i < 600; ++i) {
        // Registration counts as done once a 200 OK appears anywhere in baresip's log.
        if (Log().find("200 OK") != std::string::npos) return Started::Registered;
        if (!process_.running()) return Started::Ended;
        std::this_thread::sleep_for(100ms);
    }
    return Started::NotRegistered;
}

void FarPhone::Command(const std::string& command) {
    // Each command opens a fresh datagram socket; one newline-terminated line goes to baresip's
    // console port on loopback, and no reply is read.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(consPort_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string line = command + "\n";
    ::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

// Rereads the whole file on each call, so later calls also see the text baresip has appended
// since.
std::string FarPhone::Log() const {
    std::ifstream in(dir_ / "baresip.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vela::core::test
