#include "KeyringPeer.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/core/PasswordStore.h"
#include "support/LocalServices.h"

namespace vela::test {

namespace {

// Long enough for a loaded machine; a peer that does not come up in this time has failed.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(50);

// A session bus as dbus-daemon's own session.conf sets it up, less the service folders: nothing on
// this bus is started on demand, so the machine's keyring never comes up on it.
std::string BusConfig(const std::filesystem::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

}  // namespace

KeyringPeer::KeyringPeer() = default;

KeyringPeer::~KeyringPeer() {
    keyring_.stop();
    bus_.stop();
}

bool KeyringPeer::StartBus(std::string* why) {
    if (!HaveProgram("dbus-daemon")) {
        missing_ = true;
        *why = "dbus-daemon is not installed (Debian package dbus-daemon)";
        return false;
    }
    const auto dir = scratch_.path();
    const auto config = dir / "session.conf";
    std::ofstream(config) << BusConfig(dir / "bus");
    const auto log = dir / "dbus-daemon.log";
    if (!bus_.start({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string(),
                     "--print-address=1"},
                    log)) {
        *why = "dbus-daemon could not be started";
        return false;
    }
    // The address is printed once the bus listens.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (ReadText(log).find("unix:") == std::string::npos) {
        if (!bus_.running() || std::chrono::steady_clock::now() > deadline) {
            *why = "dbus-daemon did not start: " + ReadText(log);
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    address_ = "unix:path=" + (dir / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
}

bool KeyringPeer::StartKeyring(std::string* why) {
    if (address_.empty() && !StartBus(why)) return false;
    if (!HaveProgram("gnome-keyring-daemon")) {
        missing_ = true;
        *why = "gnome-keyring-daemon is not installed (Debian package gnome-keyring)";
        return false;
    }
    const auto dir = scratch_.path();
    for (const char* sub : {"home", "data", "run", "control"})
        std::filesystem::create_directories(dir / sub);
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir / "control", std::filesystem::perms::owner_all);
    const auto log = dir / "gnome-keyring-daemon.log";
    // --unlock reads the login keyring's password from standard input, as a desktop's sign-in does: the
    // keyring is made and unlocked without a prompt. (An empty password makes no keyring.)
    const auto password = dir / "login-password";
    std::ofstream(password) << "vela-test";
    const std::string command =
        "exec gnome-keyring-daemon --foreground --unlock --components=secrets "
        "--control-directory='" +
        (dir / "control").string() + "' < '" + password.string() + "'";
    if (!keyring_.start({"env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + (dir / "home").string(),
                         "XDG_DATA_HOME=" + (dir / "data").string(),
                         "XDG_RUNTIME_DIR=" + (dir / "run").string(), "sh", "-c", command},
                        log)) {
        *why = "gnome-keyring-daemon could not be started";
        return false;
    }
    // Ready once the Secret Service answers on the bus.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!vela::core::TPasswordStore().Available()) {
        if (!keyring_.running() || std::chrono::steady_clock::now() > deadline) {
            *why = "gnome-keyring-daemon did not start: " + ReadText(log);
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

}  // namespace vela::test
