// A desktop without a usable secret store: whatever is wrong with the session bus, every call comes
// back (a deadline cuts off a bus that never answers) and the store counts as absent. One case a
// process (CTest runs each by its filter): GLib keeps the first session bus a process connects to.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>

#include <chrono>
#include <string>

#include "KeyringPeer.h"
#include "client/core/PasswordStore.h"
#include "support/LocalServices.h"
#include "support/PeerProcess.h"

namespace {

using vela::core::TPasswordStore;

void ExpectNoStore() {
    TPasswordStore store(std::chrono::milliseconds(500));
    EXPECT_FALSE(store.Available());
    EXPECT_FALSE(store.Store(QStringLiteral("ivanov"), QStringLiteral("pw")));
    EXPECT_EQ(store.Lookup(QStringLiteral("ivanov")), std::nullopt);
    EXPECT_FALSE(store.Clear());
}

TEST(NoSecretService, OnASessionBusWithoutOne) {
    vela::test::KeyringPeer bus;
    std::string why;
    if (!bus.StartBus(&why)) {
        if (bus.Missing() && !vela::test::PeersRequired()) GTEST_SKIP() << why;
        FAIL() << why;
    }
    ExpectNoStore();
}

TEST(NoSecretService, WithTheSessionBusDisabled) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ExpectNoStore();
}

TEST(NoSecretService, WhenNothingListensAtTheAddress) {
    vela::test::ScratchDir scratch("no-bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch.path() / "none").string()).c_str(), 1);
    ExpectNoStore();
}

TEST(NoSecretService, WhenTheBusNeverAnswers) {
    vela::test::ScratchDir scratch("silent-bus");
    const std::string path = (scratch.path() / "silent").string();  // accepts, never answers
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    ExpectNoStore();
    ::close(listener);
}

}  // namespace
