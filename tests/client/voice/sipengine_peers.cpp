// Starting, driving and stopping the loopback SIP peers of the engine's integration tests.
#include "sipengine_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "client/voice/Dtmf.h"
#include "client/voice/SipDigest.h"
#include "client/voice/Wav.h"

namespace vela::voice::test {
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because rdbuf
// of a failed stream inserts nothing.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content of the file; binary mode keeps the CRLFs of SIP text and the bytes
// of the WAV header as written.
void WriteFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// After each replacement the search resumes past the inserted text, so a replacement that contains
// the pattern is not replaced again. For example, "@PORT@:@PORT@" with "@PORT@" to "5060" becomes
// "5060:5060" in two steps.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Port 0 lets bind pick a free ephemeral port, which callers then read back with getsockname.
sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Looks one level under /usr/lib for a kamailio/modules directory that holds tm.so, returning it
// with a trailing slash so the config template can append module names. A failing directory scan
// only sets ec, leaving the loop empty and the fixed fallback path.
std::string KamailioModules() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        fs::path candidate = entry.path() / "kamailio" / "modules";
        if (fs::exists(candidate / "tm.so")) return candidate.string() + "/";
    }
    return "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
}

// The Authorization line answering a registrar's qop=auth challenge (RFC 2617), computed from MD5 alone.
std::string DigestAuthorization(const std::string& user, const std::string& password,
                                const TSipMessage& challenge, const std::string& uri) {
    const std::string cnonce = "0a4f113b", nc = "00000001";
    const std::string ha1 = md(user + ":" + challenge.Realm + ":" + password);
    const std::string response =
        md(ha1 + ":" + challenge.Nonce + ":" + nc + ":" + cnonce + ":auth:" + md("REGISTER:" + uri));
    return "Authorization: Digest username=\"" + user + "\",realm=\"" + challenge.Realm + "\",nonce=\"" +
           challenge.Nonce + "\",uri=\"" + uri + "\",response=\"" + response + "\",qop=auth,nc=" + nc +
           ",cnonce=\"" + cnonce + "\",algorithm=MD5\r\n";
}

}  // namespace

// Sends one OPTIONS to the port and reports whether any datagram comes back within the timeout.
// The reply's content is not parsed, so any answer counts as up.
bool SipPing(int port, std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Binds to an ephemeral port first so its number can go into the Via header, letting the reply
    // come back to this socket.
    sockaddr_in local = Loopback(0);
    socklen_t length = sizeof local;
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    std::string request = "OPTIONS sip:127.0.0.1:" + std::to_string(port) +
                          " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ntohs(local.sin_port)) +
                          ";rport;branch=z9hG4bKping\r\nMax-Forwards: 70\r\n"
                          "From: <sip:ping@127.0.0.1>;tag=ping\r\nTo: <sip:127.0.0.1>\r\nCall-ID: ping-" +
                          std::to_string(::getpid()) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in addr = Loopback(port);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd pfd{fd, POLLIN, 0};
    // poll takes whole milliseconds, so a sub-millisecond timeout becomes 0 and only an
    // already-queued reply counts.
    bool answered = ::poll(&pfd, 1, static_cast<int>(timeout.count())) > 0 && (pfd.revents & POLLIN);
    if (answered) {
        char buffer[2048];
        answered = ::recv(fd, buffer, sizeof buffer, 0) > 0;
    }
    ::close(fd);
    return answered;
}

// The predicate is tried before any sleep, so a condition already true returns at once. Otherwise
// it is retried every 20 ms, and the call can run up to one sleep plus one predicate call past the
// timeout before giving up.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Writes a 16-bit PCM WAV of a sine tone, with the same sample on every channel. For 1 second at
// 8000 Hz mono, samples is 8000, bytes is 16000, and the RIFF size is 36 + 16000 = 16036 over a
// 44-byte header.
void WriteToneWav(const fs::path& file, int seconds, int frequency, int rate, int channels) {
    const uint32_t samples = uint32_t(rate) * static_cast<uint32_t>(seconds),
                   bytes = samples * 2 * uint32_t(channels);
    std::string wav;
    // Both writers emit low byte first, the little-endian order the WAV header and samples need.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&](uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xFF));
        wav.push_back(static_cast<char>(v >> 8));
    };
    wav += "RIFF";
    put32(36 + bytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(uint16_t(channels));
    put32(uint32_t(rate));
    // Byte rate and block align follow from 2 bytes per sample per channel.
    put32(uint32_t(rate * 2 * channels));
    put16(uint16_t(2 * channels));
    put16(16);
    wav += "data";
    put32(bytes);
    // Amplitude 8000 stays well inside the int16 range; the cast through int16_t keeps negative
    // samples as two's complement.
    for (uint32_t i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            put16(static_cast<uint16_t>(
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * frequency * i / rate))));
    WriteFile(file, wav);
}

// The socket is bound to a loopback ephemeral port and the kernel's choice is read back. That port
// becomes part of the Contact, the Via and the registration Call-ID, so peers running side by side
// never share them.
ScriptedPeer::ScriptedPeer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Loopback(0);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    callID_ = "scripted-reg-" + std::to_string(port_);
}

// Unregister runs before close because it still sends and receives on the socket.
ScriptedPeer::~ScriptedPeer() {
    Unregister();
    ::close(socket_);
}

// Falls back to "peer" when no user is set, as after Unregister clears it.
std::string ScriptedPeer::Contact() const {
    return "sip:" + (user_.empty() ? std::string("peer") : user_) + "@127.0.0.1:" + std::to_string(port_);
}

void ScriptedPeer::Send(const std::string& text, int port) {
    sockaddr_in to = Loopback(port);
    ::sendto(socket_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Datagrams that do not match are read and dropped, so a caller waiting for one message also
// consumes the others that arrive first. The remaining time is recomputed on every turn, and the
// call returns false once it reaches zero.
bool ScriptedPeer::Receive(const std::function<bool(const TSipMessage&)>& match,
                           std::chrono::milliseconds timeout, TSipMessage& message) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{socket_, POLLIN, 0};
        // A poll that times out or is interrupted loops back, and the deadline check above ends
        // the wait.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[8192];
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        // Messages are read into an 8192-byte buffer; recv truncates anything longer.
        TSipMessage received(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (match(received)) {
            message = std::move(received);
            return true;
        }
    }
}

bool ScriptedPeer::ReceiveRequest(const std::string& method, std::chrono::milliseconds timeout,
                                  TSipMessage& message) {
    // An empty RequestURI marks a response, so requests are those with one.
    return Receive([&](const TSipMessage& m) { return !m.RequestURI.empty() && m.Method == method; }, timeout,
                   message);
}

bool ScriptedPeer::ReceiveResponse(const std::string& method, std::chrono::milliseconds timeout,
                                   TSipMessage& message) {
    // Matches both provisional and final responses whose method equals the given one.
    return Receive([&](const TSipMessage& m) { return m.RequestURI.empty() && m.Method == method; }, timeout,
                   message);
}

bool ScriptedPeer::ReceiveFinal(const std::string& method, std::chrono::milliseconds timeout,
                                TSipMessage& message) {
    return Receive(
        [&](const TSipMessage& m) {
            // The first status digit must be 2 or higher: "180" is skipped while "200" and "486"
            // are accepted. An empty status never matches.
            return m.RequestURI.empty() && m.Method == method && !m.Res.empty() && m.Res[0] >= '2';
        },
        timeout, message);
}

// Builds a response that copies the request's Via, Record-Route, From, To, Call-ID and CSeq. The
// To tag is added only when the request's To has none and a tag is given, so in-dialog requests
// keep their existing tag. The Content-Length comes from the SDP's byte count, and is 0 without a
// body.
std::string ScriptedPeer::Reply(const TSipMessage& request, const std::string& status,
                                const std::string& toTag, const std::string& sdp) const {
    std::string text = "SIP/2.0 " + status + "\r\n" + request.Via + request.RecordRoute + request.FromAddr +
                       "\r\n" + request.ToAddr +
                       (request.ToTag.empty() && !toTag.empty() ? ";tag=" + toTag : "") +
                       "\r\nCall-ID: " + request.CallID + "\r\nCSeq: " + request.CSeq + " " + request.Method +
                       "\r\nContact: <" + Contact() + ">\r\n";
    if (sdp.empty()) return text + "Content-Length: 0\r\n\r\n";
    return text + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}

// The attributes are appended raw after the m= line, so each one must already end in CRLF.
std::string ScriptedPeer::Sdp(int rtpPort, const std::string& formats, const std::string& attributes) {
    return "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(rtpPort) + " RTP/AVP " + formats + "\r\n" + attributes;
}

// cseq_ is post-incremented, so every request gets a new CSeq and branch, including the
// authenticated retry after a challenge. The From tag and Call-ID stay fixed for this peer across
// its registrations.
std::string ScriptedPeer::RegisterRequest(const std::string& authorization, int expires) {
    const int cseq = cseq_++;
    return "REGISTER sip:127.0.0.1:" + std::to_string(registrarPort_) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) + ";rport;branch=z9hG4bKreg" +
           std::to_string(cseq) + "x" + std::to_string(port_) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:" + user_ + "@127.0.0.1>;tag=reg" + std::to_string(port_) +
           "\r\nTo: <sip:" + user_ + "@127.0.0.1>\r\nCall-ID: " + callID_ +
           "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\nContact: <" + Contact() +
           ">\r\nExpires: " + std::to_string(expires) + "\r\n" + authorization + "Content-Length: 0\r\n\r\n";
}

// One registration change (expires 0 removes the binding), answering the registrar's challenge once.
bool ScriptedPeer::Bind(int expires) {
    // The digest uri must match the Request-URI that RegisterRequest builds from the same
    // registrar port.
    const std::string uri = "sip:127.0.0.1:" + std::to_string(registrarPort_);
    Send(RegisterRequest({}, expires), registrarPort_);
    TSipMessage answer;
    if (!ReceiveResponse("REGISTER", 5s, answer)) return false;
    // Only a 401 is answered, and only once; a second challenge or any other status falls through
    // to the check for 200.
    if (answer.Res == "401") {
        Send(RegisterRequest(DigestAuthorization(user_, password_, answer, uri), expires), registrarPort_);
        if (!ReceiveResponse("REGISTER", 5s, answer)) return false;
    }
    return answer.Res == "200";
}

// The credentials and port are stored before Bind, because RegisterRequest and the digest read
// them from the members.
bool ScriptedPeer::Register(const std::string& user, const std::string& password, int registrarPort) {
    user_ = user;
    password_ = password;
    registrarPort_ = registrarPort;
    return Bind(300);
}

// Does nothing for a peer that never registered. Clearing user_ afterwards makes a later call,
// such as the one in the destructor, a no-op.
void ScriptedPeer::Unregister() {
    if (user_.empty() || registrarPort_ == 0) return;
    Bind(0);
    user_.clear();
}

// The config is made from the source template with the port and module directory filled in. Each
// switch goes to kamailio after -A, and the run directory holds the pid file and working files.
bool Kamailio::Start(const fs::path& dir, int port, const std::vector<std::string>& switches) {
    dir_ = dir;
    port_ = port;
    fs::create_directories(dir / "run");
    std::string config = ReadFile(vela::test::SourceDir() / "tests/peers/sip/kamailio.cfg.in");
    ReplaceAll(config, "@PORT@", std::to_string(port));
    ReplaceAll(config, "@MODULES@", KamailioModules());
    WriteFile(dir / "kamailio.cfg", config);
    std::vector<std::string> argv = {"kamailio",
                                     "-DD",
                                     "-E",
                                     "-m",
                                     "32",
                                     "-M",
                                     "4",
                                     "-f",
                                     (dir / "kamailio.cfg").string(),
                                     "-P",
                                     (dir / "run/kamailio.pid").string(),
                                     "-Y",
                                     (dir / "run").string(),
                                     "-w",
                                     (dir / "run").string()};
    for (const auto& s : switches) {
        argv.push_back("-A");
        argv.push_back(s);
    }
    if (!process_.start(argv, dir / "kamailio.log")) return false;
    // Start counts as done only when the process is still alive and answers an OPTIONS ping, each
    // ping waiting 100 ms, within 10 s overall.
    return WaitUntil([&] { return process_.running() && SipPing(port, 100ms); }, 10s);
}

void Kamailio::Stop() {
    process_.stop();
}

std::string Kamailio::ReadLog() const {
    return ReadFile(dir_ / "kamailio.log");
}

// Only the port and the files in dir differ from the installed configuration; readiness is checked
// on that port.
bool Coturn::Start(const fs::path& dir, int port) {
    port_ = port;
    fs::create_directories(dir);
    // The distribution's configuration as it is installed; the command line only places the server on a
    // free loopback port with its files in dir (and leaves the shared CLI and TLS ports alone).
    std::vector<std::string> argv = {"turnserver",
                                     "-c",
                                     "/etc/turnserver.conf",
                                     "-L",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port),
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--userdb",
                                     (dir / "turndb").string(),
                                     "--pidfile",
                                     (dir / "turnserver.pid").string(),
                                     "--log-file",
                                     (dir / "turnserver.log").string(),
                                     "--simple-log",
                                     "--no-stdout-log"};
    if (!process_.start(argv, dir / "stdout.log")) return false;
    // Ready once it answers a Binding Request.
    return WaitUntil(
        [&] {
            // A fresh socket per attempt means a reply that arrives late cannot be mistaken for
            // the answer to a later probe.
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // The explicit length of 20 keeps the embedded zero bytes, which a plain C-string
            // constructor would stop at.
            std::string request(
                "\x00\x01\x00\x00"
                "\x21\x12\xA4\x42"
                "readyprobe12",
                20);
            sockaddr_in addr = Loopback(port);
            ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            pollfd pfd{fd, POLLIN, 0};
            bool ok = ::poll(&pfd, 1, 100) > 0 && (pfd.revents & POLLIN);
            ::close(fd);
            return ok;
        },
        10s);
}

// Stop between attempts ends the process and joins the reader thread, so the retry starts with no
// old control socket or thread.
bool Baresip::Start(const fs::path& dir, const std::string& user, int registrarPort,
                    const fs::path& sourceWav, const std::string& answerMode, const std::string& codecs) {
    // On a loaded machine a port picked as free can be taken before baresip binds it: one more try
    // on fresh ports, and the peer's own log when it still does not come up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (StartOnce(dir, user, registrarPort, sourceWav, answerMode, codecs)) return true;
        const std::string log = ReadLog();
        std::cerr << "baresip " << user << " did not come up (attempt " << attempt + 1 << "):\n"
                  << log.substr(log.size() > 2000 ? log.size() - 2000 : 0) << "\n";
        Stop();
    }
    return false;
}

bool Baresip::StartOnce(const fs::path& dir, const std::string& user, int registrarPort,
                        const fs::path& sourceWav, const std::string& answerMode, const std::string& codecs) {
    dir_ = dir;
    std::error_code ignored;
    // Without this removal, a ready line left in the log by an earlier run would satisfy the wait
    // below at once.
    fs::remove(dir / "baresip.log", ignored);  // readiness is read from this run's log only
    sipPort_ = vela::test::FreeUdpPort();
    consPort_ = vela::test::FreeUdpPort();
    ctrlPort_ = vela::test::FreeTcpPort();
    // Clearing the low bit makes the range start on an even port; it then spans 100 ports from
    // there.
    const int rtpMin = vela::test::FreeUdpPort() & ~1;
    fs::create_directories(dir / "rec");
    std::ostringstream config;
    config << "poll_method\t\tepoll\n"
           << "sip_listen\t\t127.0.0.1:" << sipPort_ << "\n"
           << "call_local_timeout\t120\ncall_max_calls\t\t4\naudio_path\t\t/usr/share/baresip\n"
           << "audio_player\t\taubridge,nil\n"
           << "audio_source\t\taufile," << sourceWav.string() << "\n"
           << "audio_alert\t\taubridge,alert\naudio_level\t\tno\nausrc_format\t\ts16\nauplay_format\t\ts16\n"
           << "auenc_format\t\ts16\naudec_format\t\ts16\naudio_buffer\t\t20-160\nrtp_tos\t\t\t0\n"
           << "rtp_ports\t\t" << rtpMin << "-" << rtpMin + 99 << "\n"
           << "rtcp_mux\t\t" << (rtcpMux_ ? "yes" : "no")
           << "\njitter_buffer_delay\t5-10\nrtp_stats\t\tyes\nrtp_timeout\t\t0\n"
           << "dns_server\t\t127.0.0.1:53\nnet_interface\t\t127.0.0.1\n"
           << "module_path\t\t/usr/lib/baresip/modules\n"
           << "module\t\t\tcons.so\nmodule\t\t\tg711.so\nmodule\t\t\tgsm.so\nmodule\t\t\tsndfile.so\n"
           << "module\t\t\taubridge.so\nmodule\t\t\taufile.so\nmodule_tmp\t\tuuid.so\n"
           << "module_tmp\t\taccount.so\nmodule_app\t\tcontact.so\nmodule_app\t\tmenu.so\n"
           << "module_app\t\tctrl_tcp.so\n"
           << (codecs.find("opus") != std::string::npos ? "module\t\t\topus.so\n" : "")
           << "cons_listen\t\t127.0.0.1:" << consPort_ << "\n"
           << "ctrl_tcp_listen\t\t127.0.0.1:" << ctrlPort_ << "\n"
           << "snd_path\t\t" << (dir / "rec").string() << "\nstatmode_default\toff\n";
    WriteFile(dir / "config", config.str());
    std::string account = "<sip:" + user + "@127.0.0.1:" + std::to_string(registrarPort) +
                          ">;auth_pass=secret" + user + ";answermode=" + answerMode + ";regint=300" +
                          // every request through the registrar, also those to URIs without its port
                          ";outbound=\"sip:127.0.0.1:" + std::to_string(registrarPort) + "\"";
    // An empty codec list adds no audio_codecs parameter to the account.
    if (!codecs.empty()) account += ";audio_codecs=" + codecs;
    WriteFile(dir / "accounts", account + "\n");
    WriteFile(dir / "contacts", "");
    if (!process_.start({"baresip", "-f", dir.string()}, dir / "baresip.log")) return false;
    // Readiness is the text "{0/UDP/v4} 200 OK" showing up in this run's log within 10 s, and then
    // the TCP control port accepting connections.
    if (!WaitUntil([&] { return ReadLog().find("{0/UDP/v4} 200 OK") != std::string::npos; }, 10s))
        return false;
    if (!vela::test::WaitForTcpPort(ctrlPort_, 5s)) return false;
    ctrlSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(ctrlPort_);
    if (::connect(ctrlSocket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // The reader thread starts only after the control connection exists, since it reads nothing
    // but ctrlSocket_.
    reader_ = std::thread([this] { ReadEvents(); });
    return true;
}

// shutdown wakes the reader blocked in recv, which returns 0 and exits, so the join below can
// finish. The descriptor is closed only after the join, so its number cannot be reused while the
// thread still reads it.
void Baresip::Stop() {
    process_.stop();
    if (ctrlSocket_ >= 0) ::shutdown(ctrlSocket_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (ctrlSocket_ >= 0) ::close(ctrlSocket_);
    ctrlSocket_ = -1;
}

// Sends one newline-terminated console command over UDP without waiting for or reading a reply.
void Baresip::Command(const std::string& command) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(consPort_);
    const std::string line = command + "\n";
    ::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

// Collects control events until recv returns 0 or an error, which happens after Stop shuts the
// socket down. Bytes are kept in buffer across reads, so a frame split over several chunks is
// parsed once it is complete.
void Baresip::ReadEvents() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::recv(ctrlSocket_, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(got));
        // netstrings: LENGTH ":" JSON ","
        for (;;) {
            auto colon = buffer.find(':');
            if (colon == std::string::npos) break;
            std::size_t length = std::stoul(buffer.substr(0, colon));
            // A frame needs the length digits, the colon, length bytes of JSON and the trailing
            // comma. For example, "5:hello," has its colon at 1 and needs 1 + 1 + 5 + 1 = 8 bytes;
            // it yields "hello", and those 8 bytes are erased.
            if (buffer.size() < colon + 1 + length + 1) break;
            std::string json = buffer.substr(colon + 1, length);
            buffer.erase(0, colon + 1 + length + 1);
            // Each event is appended under the lock and wakes every WaitEvent caller so they can
            // recheck.
            std::lock_guard lock(mutex_);
            events_.push_back(json);
            cv_.notify_all();
        }
    }
}

// Returns the count of events so far; passing it to WaitEvent as since counts only events that
// arrive after this point.
std::size_t Baresip::Mark() {
    std::lock_guard lock(mutex_);
    return events_.size();
}

// Looks for the first event at index since or later whose text holds "type":"<type>". The
// predicate is checked before any wait, so an event that is already stored returns at once. When
// event is given, it receives that event's JSON.
bool Baresip::WaitEvent(const std::string& type, std::size_t since, std::chrono::milliseconds timeout,
                        std::string* event) {
    std::unique_lock lock(mutex_);
    const std::string needle = "\"type\":\"" + type + "\"";
    auto found = [&] {
        for (std::size_t i = since; i < events_.size(); ++i)
            if (events_[i].find(needle) != std::string::npos) {
                if (event) *event = events_[i];
                return true;
            }
        return false;
    };
    return cv_.wait_for(lock, timeout, found);
}

// Events are joined one per line; DtmfDigits relies on this, since its pattern never crosses a
// newline.
std::string Baresip::Events() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& e : events_)
        all += e + "\n";
    return all;
}

std::string Baresip::ReadLog() const {
    return ReadFile(dir_ / "baresip.log");
}

// The inner scope releases the lock before Add takes the same non-recursive mutex again.
void EventRecorder::OnInvite(const ISipCallPtr& call) {
    {
        std::lock_guard lock(mutex_);
        // lastInvite_ only observes the call: LastInvite gives null once the engine and tests no
        // longer hold it.
        lastInvite_ = call;
    }
    Add("Invite", call);
}

void EventRecorder::OnLog(const std::string& text) {
    std::lock_guard lock(mutex_);
    log_ += text + "\n";
}

// Only the event name is kept; the call argument is ignored.
void EventRecorder::Add(const std::string& name, const ISipCallPtr&) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
    cv_.notify_all();
}

int EventRecorder::Count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(names_.begin(), names_.end(), name));
}

// Waits until at least count events with this name have been recorded in total, counting those
// before the call too.
bool EventRecorder::WaitFor(const std::string& name, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        return static_cast<int>(std::count(names_.begin(), names_.end(), name)) >= count;
    });
}

ISipCallPtr EventRecorder::LastInvite() {
    std::lock_guard lock(mutex_);
    return lastInvite_.lock();
}

// Names are space-separated, with a trailing space.
std::string EventRecorder::Names() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& n : names_)
        all += n + " ";
    return all;
}

std::string EventRecorder::LogText() {
    std::lock_guard lock(mutex_);
    return log_;
}

// Collects the param of each CALL_DTMF_START event in order. The two alternatives cover either
// order of "type" and "param" within one event line, and exactly one capture group matches per
// hit.
std::string DtmfDigits(const std::string& events) {
    std::string digits;
    std::regex start(
        "\"type\":\"CALL_DTMF_START\"[^\\n]*?\"param\":\"(.)\"|\"param\":\"(.)\"[^\\n]*?\"type\":\"CALL_DTMF_"
        "START\"");
    for (std::sregex_iterator it(events.begin(), events.end(), start), end; it != end; ++it)
        digits += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    return digits;
}

// Returns an empty string on success, and otherwise a message saying which program is missing or
// holding kamailio's log. The programs are checked before kamailio is started.
std::string StartRegistrar(Kamailio& kamailio, const std::filesystem::path& dir,
                           std::initializer_list<const char*> programs) {
    for (const char* program : programs)
        if (!vela::test::HaveProgram(program))
            return std::string(program) + " is not installed (scripts/install-deps)";
    if (!kamailio.Start(dir, vela::test::FreeUdpPort()))
        return "kamailio did not start:\n" + kamailio.ReadLog();
    return {};
}

// Picks the newest file ending in "-dec.wav" by modification time and converts it to the given
// rate. No such file, a file that cannot be opened, or an EWavError all give an empty vector.
std::vector<int16_t> LatestRecording(const std::filesystem::path& recordings, int rate) {
    std::filesystem::path latest;
    for (const auto& entry : std::filesystem::directory_iterator(recordings))
        if (entry.path().string().ends_with("-dec.wav") &&
            (latest.empty() || entry.last_write_time() > std::filesystem::last_write_time(latest)))
            latest = entry.path();
    if (latest.empty()) return {};
    QFile file(QString::fromStdString(latest.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    try {
        return ReadWavAs(file.readAll(), rate);
    } catch (const EWavError&) {
        return {};
    }
}

// Scans in blocks of 160 samples and adds a key when the same non-zero detection has been seen in
// 5 blocks in a row. Because run must equal 5 exactly, a long tone counts once, and a repeated key
// needs a differing block between its presses. A final partial block is ignored.
std::string DetectKeys(const std::vector<int16_t>& samples) {
    std::string keys;
    char current = 0;
    int run = 0;
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
        char key = DetectDtmf(samples.data() + at);
        run = key == current ? run + 1 : 1;
        current = key;
        if (key && run == 5) keys += key;
    }
    return keys;
}

// Uses LatestRecording's default rate for the recording passed to the detector.
std::string RecordedKeys(const std::filesystem::path& recordings) {
    return DetectKeys(LatestRecording(recordings));
}

}  // namespace vela::voice::test
