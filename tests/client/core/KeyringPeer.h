// A desktop's secret store of the test's own: a private D-Bus session bus (dbus-daemon) in a scratch
// folder, and on it, when asked, gnome-keyring-daemon with a login keyring unlocked by an empty
// password in a scratch home. Both are started as a user would start them and stopped by PID.
#pragma once

#include <memory>
#include <string>

#include "support/PeerProcess.h"

namespace vela::test {

class KeyringPeer {
public:
    KeyringPeer();
    ~KeyringPeer();
    KeyringPeer(const KeyringPeer&) = delete;
    KeyringPeer& operator=(const KeyringPeer&) = delete;

    // The bus alone (no Secret Service on it), or the bus with the keyring on it; either becomes this
    // process's session bus (DBUS_SESSION_BUS_ADDRESS), as the client's store looks there. GLib keeps
    // the first session bus a process connects to: one bus per test program. On failure `why` says
    // what went wrong and Missing() tells whether a program is not installed.
    bool StartBus(std::string* why);
    bool StartKeyring(std::string* why);
    bool Missing() const { return missing_; }

    std::string BusAddress() const { return address_; }  // empty before StartBus

private:
    ScratchDir scratch_{"keyring"};
    PeerProcess bus_;
    PeerProcess keyring_;
    std::string address_;
    bool missing_ = false;
};

}  // namespace vela::test
