/*
 * Runs the scripts/services launcher as a guarded child in two steps. The first run uses --check
 * to learn whether every needed program is present; the second starts the services on free ports
 * and waits until the env file names this launcher's PID. The parsed file fills values_, and Get,
 * Port, Logins, AccountOf and ServerPids all read their keys from it. Stop signals the launcher
 * first and kills the PIDs listed in values_ only when the launcher outlasts kStopGrace, so
 * values_ must still hold the last env file when Stop runs.
 */
#include "support/LocalServices.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vela::test {

// Copies the whole stream buffer; a file that cannot be opened yields an empty string, so a
// missing log reads as empty text.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

using namespace std::chrono_literals;

// Generous: ejabberd alone needs a few seconds, more while other builds keep the machine busy.
constexpr auto kReadyTimeout = 300s;
// How long Stop waits for the launcher to end after SIGTERM before it kills the launcher and its
// servers.
constexpr auto kStopGrace = 60s;

// Only ASCII a to z change; digits, underscores and all other bytes pass through unchanged.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

// Text in single quotes is taken literally; in double quotes a backslash takes the next character
// literally; outside quotes a backslash escapes one character. The pieces join into one value, so
// A='x y'"z\"q"w gives A = x yz"qw. A later line with the same key replaces the earlier value.
std::map<std::string, std::string> ParseEnvText(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // Skipped lines are blank lines, lines starting with #, lines with no = and lines with an
        // empty key; the key is everything before the first =, not trimmed.
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) continue;
        std::string value;
        const std::string quoted = line.substr(eq + 1);
        for (size_t i = 0; i < quoted.size(); ++i) {
            const char c = quoted[i];
            if (c == '\'') {
                const size_t end = quoted.find('\'', i + 1);
                if (end == std::string::npos) break;  // unterminated: keep what came before
                value += quoted.substr(i + 1, end - i - 1);
                i = end;
            } else if (c == '"') {
                // An unterminated double quote takes the rest of the line, and a backslash as the
                // last character stays as written.
                for (++i; i < quoted.size() && quoted[i] != '"'; ++i) {
                    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
                    value += quoted[i];
                }
            } else if (c == '\\' && i + 1 < quoted.size()) {
                value += quoted[++i];
            } else {
                value += c;
            }
        }
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// Only the exact value true counts; CI=1 or CI=TRUE does not.
bool PeersRequired() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

LocalServices::LocalServices(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (folder_.empty()) {
        scratch_ = std::make_unique<ScratchDir>("services");
        folder_ = scratch_->path() / "services";
    }
}

// Members are destroyed in reverse order of declaration, so launcher_ ends its guard before
// scratch_ removes the folder.
LocalServices::~LocalServices() {
    Stop();
}

std::filesystem::path LocalServices::Launcher() {
    return SourceDir() / "scripts" / "services";
}

std::string LocalServices::DevServiceProgram() {
    const char* path = std::getenv("VELA_DEVSERVICE_BIN");
    return path ? path : "";
}

// why must point to a string, since every failure path writes to it; each call first forgets the
// values and missing-peer flag of the previous run.
bool LocalServices::Start(std::string* why, const std::vector<std::string>& extra) {
    peersMissing_ = false;
    values_.clear();
    std::filesystem::create_directories(folder_);
    const std::filesystem::path log = folder_.parent_path() / "launcher.log";
    const std::string devservice = DevServiceProgram();
    if (devservice.empty()) {
        *why = "VELA_DEVSERVICE_BIN does not name the data service program";
        return false;
    }
    // What is missing is reported by the launcher itself, so the test and scripts/run agree on it.
    const std::filesystem::path checkLog = folder_.parent_path() / "launcher-check.log";
    // RunToEnd appends to its log, so the old check output is removed to report only this run.
    std::filesystem::remove(checkLog);
    const int check = RunToEnd({Launcher().string(), "--check", "--devservice", devservice}, checkLog);
    if (check != 0) {
        // Only exit code 2 marks a missing program or package; any other non-zero code, including
        // -1 when the check could not run, is a plain failure.
        peersMissing_ = check == 2;
        *why = "scripts/services --check: " + ReadText(checkLog);
        return false;
    }
    ++starts_;
    std::vector<std::string> argv{Launcher().string(), "--data",       folder_.string(),
                                  "--free-ports",      "--devservice", devservice};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!launcher_.start(argv, log)) {
        *why = "cannot start " + Launcher().string();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The env file appears (renamed into place) only once every server answers.
        if (std::filesystem::exists(EnvFile())) {
            values_ = ParseEnvText(ReadText(EnvFile()));
            // The PID check rejects an env file left by an earlier launcher in the same folder;
            // only one written by this launcher ends the wait.
            if (Get("VELA_SERVICES_PID") == std::to_string(launcher_.pid())) return true;
        }
        if (!launcher_.running()) {
            *why = "the launcher ended before it was ready:\n" + LauncherOutput();
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    *why = "the launcher was not ready in time:\n" + LauncherOutput();
    // A launcher still busy at the time-out is stopped so no half-started servers remain.
    Stop();
    return false;
}

void LocalServices::Stop() {
    if (launcher_.pid() <= 0) return;
    // The server PIDs come from the env file parsed by Start and are taken before signalling;
    // without a ready env file the list is empty.
    const std::vector<pid_t> servers = ServerPids();
    ::kill(launcher_.pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (launcher_.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (launcher_.running()) {
        // Zero grace kills the launcher at once, and closing its lifeline lets the guard end what
        // it left; the listed servers are then killed directly as well.
        launcher_.stop(0ms);
        for (const pid_t pid : servers)
            ::kill(pid, SIGKILL);
    }
}

std::string LocalServices::Get(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

int LocalServices::Port(const std::string& key) const {
    // Port("CHAT") reads VELA_CHAT_PORT; atoi also turns a non-numeric value into 0, so 0 means
    // absent or unusable.
    const std::string text = Get("VELA_" + key + "_PORT");
    return text.empty() ? 0 : std::atoi(text.c_str());
}

std::vector<std::string> LocalServices::Logins() const {
    std::vector<std::string> logins;
    std::istringstream words(Get("VELA_ACCOUNTS"));
    for (std::string login; words >> login;)
        logins.push_back(login);
    return logins;
}

LocalServices::Account LocalServices::AccountOf(const std::string& login) const {
    // For example, ivanov gives keys such as VELA_ACCOUNT_IVANOV_PASSWORD. A missing key leaves
    // its field empty, so an unknown login yields an Account with only login set.
    const std::string prefix = "VELA_ACCOUNT_" + Upper(login) + "_";
    Account a;
    a.login = login;
    a.password = Get(prefix + "PASSWORD");
    a.role = Get(prefix + "ROLE");
    a.chatJid = Get(prefix + "CHAT_JID");
    a.chatPassword = Get(prefix + "CHAT_PASSWORD");
    a.sipUser = Get(prefix + "SIP_USER");
    a.sipPassword = Get(prefix + "SIP_PASSWORD");
    a.ftpUser = Get(prefix + "FTP_USER");
    a.ftpPassword = Get(prefix + "FTP_PASSWORD");
    a.lineName = Get(prefix + "LINE_NAME");
    return a;
}

std::vector<pid_t> LocalServices::ServerPids() const {
    std::vector<pid_t> pids;
    // Reading stops at the first word that is not a number.
    std::istringstream words(Get("VELA_SERVICES_PIDS"));
    for (long pid; words >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

std::string LocalServices::LauncherOutput() const {
    return ReadText(folder_.parent_path() / "launcher.log");
}

}  // namespace vela::test
