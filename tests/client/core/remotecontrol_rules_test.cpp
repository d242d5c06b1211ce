// Remote-control rules without I/O: access codes, session numbers, relay address, elapsed time.
#include <gtest/gtest.h>

#include <deque>

#include "client/core/RemoteControlRules.h"
#include "client/core/SessionTypes.h"

using namespace vela::core;

// Checks remote-control helpers that do no I/O. MakeRemoteControlCode draws its numbers through a
// generator that can be injected, and IsRemoteControlCode checks the text form.
// RemoteControlSessionOf and RemoteControlIdOf must give the same number for the same SIP number.
// SplitRelayAddress and ElapsedText parse and format. Injected draws pin down the exact output,
// and then 2000 codes from the default generator are checked against the validator.
TEST(RemoteControlRules, CodesAreThreeNumbersFrom10To98) {
    // Queued draws at both bounds and one inside. Each of the three calls asks for the range
    // 10..98, and the code is the draws joined by single spaces.
    std::deque<int> draws{10, 98, 47};
    std::vector<std::pair<int, int>> asked;
    const QString pinned = MakeRemoteControlCode([&](int lo, int hi) {
        asked.emplace_back(lo, hi);
        const int v = draws.front();
        draws.pop_front();
        return v;
    });
    EXPECT_EQ(pinned, "10 98 47");
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>(3, {10, 98})));
    for (int i = 0; i < 2000; ++i) {
        const QString code = MakeRemoteControlCode();
        ASSERT_TRUE(IsRemoteControlCode(code)) << code.toStdString();
    }
    // Rejected inputs: a part below 10 or above 98, too few or too many parts, a missing or
    // doubled space, letters, and the empty string.
    for (const char* bad :
         {"09 12 13", "10 99 13", "10 12", "10 12 13 14", "1012 13", "10  12 13", "aa bb cc", ""})
        EXPECT_FALSE(IsRemoteControlCode(bad)) << bad;
}

TEST(RemoteControlRules, BothSidesComputeTheSameSessionNumber) {
    struct Row {
        const char* sipNumber;
        std::int32_t expected;
    };
    // Each expected value is the number XORed with the constant. Zero, empty and non-numeric input
    // all give the constant alone, and surrounding spaces are ignored.
    const Row rows[] = {{"1001", 1001 ^ 69767107},
                        {"0", 69767107},
                        {"", 69767107},
                        {"12ab", 69767107},
                        {" 2000 ", 2000 ^ 69767107}};
    for (const Row& row : rows) {
        EXPECT_EQ(RemoteControlSessionOf(row.sipNumber), row.expected) << row.sipNumber;
        // The customer's id from its own SIP user number is the operator's number for it.
        EXPECT_EQ(static_cast<std::int32_t>(RemoteControlIdOf(QString(row.sipNumber).trimmed())),
                  row.expected)
            << row.sipNumber;
    }
}

TEST(RemoteControlRules, RelayAddressAndElapsedTime) {
    struct Row {
        const char* setting;
        const char* host;
        int port;
    };
    // A port is kept only when a single colon is followed by a number. An empty, non-numeric or
    // extra colon part leaves port 0, and the host is the text before the first colon.
    const Row rows[] = {{"relay.example:5500", "relay.example", 5500},
                        {"127.0.0.1", "127.0.0.1", 0},
                        {"host:", "host", 0},
                        {"host:x1", "host", 0},
                        {"", "", 0},
                        {"a:1:2", "a", 0}};
    for (const Row& row : rows) {
        const RelayAddress a = SplitRelayAddress(row.setting);
        EXPECT_EQ(a.host, QByteArray(row.host)) << row.setting;
        EXPECT_EQ(a.port, row.port) << row.setting;
    }
    EXPECT_EQ(ElapsedText(65), "00:01:05");
    EXPECT_EQ(ElapsedText(0), "00:00:00");
    // Negative seconds clamp to zero. Hours are not capped at two digits: 100 hours 59 seconds
    // prints 100:00:59.
    EXPECT_EQ(ElapsedText(-3), "00:00:00");
    EXPECT_EQ(ElapsedText(100 * 3600 + 59), "100:00:59");
}
