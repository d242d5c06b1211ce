// Real peers for the chat integration tests: ejabberd and tinyproxy on loopback.
#include "ChatPeers.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace vela::chat::test {
namespace {

using namespace std::chrono_literals;

// Returns an empty string for a missing or unreadable file; FillTemplate treats an empty template
// as a failure.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies a template from tests/peers with every @KEY@ replaced.
bool FillTemplate(const std::string& name, const std::filesystem::path& target,
                  const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = ReadFile(vela::test::SourceDir() / "tests/peers" / name);
    if (text.empty()) return false;
    for (const auto& [key, value] : values) {
        const std::string marker = "@" + key + "@";
        // The search resumes after the inserted value, so a value that contains its own marker is
        // not replaced again. For example, after "@PORT@" becomes "5222", the search goes on past
        // "5222".
        for (size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    std::ofstream out(target);
    out << text;
    // False when the target could not be opened or the write failed.
    return static_cast<bool>(out);
}

// Runs a program to its end with its output appended to a log; true on exit code 0.
bool Run(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    return vela::test::RunToEnd(argv, log) == 0;
}

// Only the top folder goes through chown; each entry goes through lchown, so a link changes owner
// itself, not its target. An error from the iterator is kept in ec and ends the walk without
// failing.
bool ChownTree(const std::filesystem::path& dir, uid_t uid, gid_t gid) {
    std::error_code ec;
    if (::chown(dir.c_str(), uid, gid) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        if (::lchown(entry.path().c_str(), uid, gid) != 0) return false;
    return true;
}

}  // namespace

// ejabberdctl is looked for by name and at /usr/sbin, and the test must run as root or as the
// ejabberd user. why must point to a string, since it is written on every false return.
bool EjabberdPeer::CanRun(std::string* why) {
    if (!vela::test::HaveProgram("ejabberdctl") && !vela::test::HaveProgram("/usr/sbin/ejabberdctl")) {
        *why = "ejabberd is not installed (scripts/install-deps installs it)";
        return false;
    }
    const passwd* user = ::getpwnam("ejabberd");
    if (::geteuid() != 0 && (!user || ::geteuid() != user->pw_uid)) {
        *why = "ejabberdctl runs only as root or as the ejabberd user";
        return false;
    }
    return true;
}

EjabberdPeer::~EjabberdPeer() {
    Stop();
    // Stops the server before its folder is removed; errors from the removal are ignored through
    // ec.
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
}

namespace {

// A test CA and a certificate for the domain signed by it: ca.pem (trusted by the tests that want it) and
// server.pem (certificate and key, for ejabberd).
bool MakeCertificates(const std::filesystem::path& etc, const std::string& domain) {
    const std::filesystem::path log = etc / "openssl.log";
    const std::string ca = (etc / "ca.pem").string(), caKey = (etc / "ca.key").string();
    const std::string key = (etc / "server.key").string(), csr = (etc / "server.csr").string();
    const std::string crt = (etc / "server.crt").string(), ext = (etc / "server.ext").string();
    // The extension gives the server certificate a subjectAltName for the domain and server-only
    // key usage.
    std::ofstream(ext) << "subjectAltName=DNS:" << domain << "\nextendedKeyUsage=serverAuth\n";
    // Three steps: a self-signed CA, a server key with its request, then that request signed by
    // the CA with the extension file. The || chain stops at the first openssl run that fails, and
    // all output goes to openssl.log.
    if (!Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              "/CN=Vela test CA", "-keyout", caKey, "-out", ca},
             log) ||
        !Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + domain, "-keyout", key,
              "-out", csr},
             log) ||
        !Run({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-days",
              "2", "-extfile", ext, "-out", crt},
             log))
        return false;
    // server.pem holds the signed certificate followed by its key.
    std::ofstream pem(etc / "server.pem");
    pem << ReadFile(crt) << ReadFile(key);
    return static_cast<bool>(pem);
}

}  // namespace

bool EjabberdPeer::Start(std::string* why, Flavour flavour) {
    if (!CanRun(why)) return false;
    // Under /tmp: ejabberd runs as its own user and must reach every parent folder.
    char pattern[] = "/tmp/vela-ejabberd-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's name.
    if (!::mkdtemp(pattern)) {
        *why = "no scratch folder";
        return false;
    }
    FDir = pattern;
    ::chmod(FDir.c_str(), 0755);
    for (const char* sub : {"etc", "spool", "logs"})
        std::filesystem::create_directories(FDir / sub);
    // Four separate ports, each one free when asked for; the templates take them as PORT,
    // DIST_PORT, PLAIN_PORT and TLS12_PORT.
    FPort = vela::test::FreeTcpPort();
    FDistPort = vela::test::FreeTcpPort();
    FPlainPort = vela::test::FreeTcpPort();
    FTls12Port = vela::test::FreeTcpPort();
    std::random_device rd;
    // The pid plus a random number give each peer its own node name, also when several test
    // processes run at once.
    FNode = "vela" + std::to_string(::getpid()) + "x" + std::to_string(rd() % 100000) + "@localhost";
    const std::vector<std::pair<std::string, std::string>> values = {
        {"DOMAIN", FDomain},
        {"PORT", std::to_string(FPort)},
        {"NODE", FNode},
        {"DIST_PORT", std::to_string(FDistPort)},
        {"PLAIN_PORT", std::to_string(FPlainPort)},
        {"TLS12_PORT", std::to_string(FTls12Port)},
        {"DIR", FDir.string()}};
    // The Service flavour writes no certificates; every other flavour makes them first.
    if (flavour != Flavour::Service && !MakeCertificates(FDir / "etc", FDomain)) {
        *why = "cannot make the test certificates (openssl)";
        return false;
    }
    const char* config = flavour == Flavour::Stock       ? "xmpp/ejabberd-stock.yml.in"
                         : flavour == Flavour::PlainOnly ? "xmpp/ejabberd-plain.yml.in"
                                                         : "xmpp/ejabberd.yml.in";
    if (!FillTemplate(config, FDir / "etc/ejabberd.yml", values) ||
        !FillTemplate("xmpp/ejabberdctl.cfg.in", FDir / "etc/ejabberdctl.cfg", values)) {
        *why = "cannot write the ejabberd configuration";
        return false;
    }
    std::error_code ec;
    // A failed copy is ignored through ec, and the launch goes on without inetrc.
    std::filesystem::copy_file("/etc/ejabberd/inetrc", FDir / "etc/inetrc", ec);  // resolves "localhost"
    return Launch(why);
}

// Shared by Start and Restart. As root, the whole tree is handed to the ejabberd user on each
// launch, so files written by root since then, such as certificates and configuration, stay
// readable to it.
bool EjabberdPeer::Launch(std::string* why) {
    if (::geteuid() == 0) {  // as root ejabberdctl runs everything as the ejabberd user
        const passwd* user = ::getpwnam("ejabberd");
        if (!user || !ChownTree(FDir, user->pw_uid, user->pw_gid)) {
            *why = "cannot hand the scratch folder to the ejabberd user";
            return false;
        }
    }
    // Removes an old pid file, so BeamPid cannot report a previous process before the new one
    // writes its own.
    std::filesystem::remove(FDir / "spool/ejabberd.pid");
    if (!FWrapper.start({"ejabberdctl", "--config-dir", (FDir / "etc").string(), "--spool",
                         (FDir / "spool").string(), "--logs", (FDir / "logs").string(), "foreground"},
                        FDir / "console.log")) {
        *why = "ejabberdctl did not start";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Ready only when the pid file names a process and "status" succeeds. The loop polls every
        // 200 ms for up to 60 s and stops early once the wrapper has exited.
        if (BeamPid() > 0 && Ctl({"status"})) return true;
        if (!FWrapper.running()) break;
        std::this_thread::sleep_for(200ms);
    }
    *why = "ejabberd did not come up; see " + (FDir / "console.log").string();
    return false;
}

// Returns -1 when the pid file is missing, empty or does not start with a number; stol ignores the
// trailing newline.
pid_t EjabberdPeer::BeamPid() const {
    const std::string text = ReadFile(FDir / "spool/ejabberd.pid");
    try {
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    } catch (...) {
        return -1;
    }
}

// Passes the same configuration, spool and logs folders as Launch, so each command reaches this
// instance; its output is appended to ctl.log.
bool EjabberdPeer::Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "ejabberdctl", "--config-dir",          (FDir / "etc").string(), "--spool", (FDir / "spool").string(),
        "--logs",      (FDir / "logs").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, FDir / "ctl.log");
}

bool EjabberdPeer::AddUser(const std::string& user, const std::string& password) {
    return Ctl({"register", user, FDomain, password});
}

bool EjabberdPeer::AddContacts(const std::string& a, const std::string& b) {
    // Adds a roster entry on each side with subscription "both" in the group "Friends"; the second
    // entry is added only if the first succeeded.
    return Ctl({"add_rosteritem", a, FDomain, b, FDomain, b, "Friends", "both"}) &&
           Ctl({"add_rosteritem", b, FDomain, a, FDomain, a, "Friends", "both"});
}

// Does nothing before Start has made the folder. The server's process is signalled directly, then
// probed with signal 0 every 50 ms for up to 10 s and killed if it is still there. The wrapper
// gets 5 s after that.
void EjabberdPeer::Stop(bool kill) {
    if (FDir.empty()) return;
    const pid_t beam = BeamPid();
    if (beam > 0) {
        ::kill(beam, kill ? SIGKILL : SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (::kill(beam, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        if (::kill(beam, 0) == 0) ::kill(beam, SIGKILL);
        std::filesystem::remove(FDir / "spool/ejabberd.pid");
    }
    FWrapper.stop(std::chrono::milliseconds(5000));
}

bool EjabberdPeer::Freeze(bool frozen) {
    const pid_t beam = BeamPid();
    // SIGSTOP suspends the server, so connections stay open but get no answer; SIGCONT resumes it.
    // Returns false when no pid is known.
    return beam > 0 && ::kill(beam, frozen ? SIGSTOP : SIGCONT) == 0;
}

bool EjabberdPeer::Restart(std::string* why) {
    // Reuses the folder, ports, node name and configuration that Start set.
    return Launch(why);
}

bool TinyproxyPeer::Start(const std::string& user, const std::string& password, std::string* why) {
    if (!vela::test::HaveProgram("tinyproxy")) {
        *why = "tinyproxy is not installed (scripts/install-deps installs it)";
        return false;
    }
    FDir = std::make_unique<vela::test::ScratchDir>("tinyproxy");
    FPort = vela::test::FreeTcpPort();
    // With an empty user, @AUTH@ becomes an empty line and the proxy asks for no credentials.
    const std::string auth = user.empty() ? "" : "BasicAuth " + user + " " + password;
    if (!FillTemplate("proxy/tinyproxy.conf.in", FDir->path() / "proxy.conf",
                      {{"PORT", std::to_string(FPort)}, {"DIR", FDir->path().string()}, {"AUTH", auth}})) {
        *why = "cannot write the tinyproxy configuration";
        return false;
    }
    // Start-up counts only once the port accepts connections, within 10 s.
    if (!FProcess.start({"tinyproxy", "-d", "-c", (FDir->path() / "proxy.conf").string()},
                        FDir->path() / "out.log") ||
        !vela::test::WaitForTcpPort(FPort, 10s)) {
        *why = "tinyproxy did not come up";
        return false;
    }
    return true;
}

void TinyproxyPeer::Stop() {
    FProcess.stop();
}

}  // namespace vela::chat::test
