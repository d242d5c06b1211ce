// The vela-relay program's options: --help lists every limit and time-out, the start line shows the
// ones in force, and numbers that make no sense are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tools/relay/RelayFixture.h"

namespace vela::test {
namespace {

const char* const kLimits[] = {"--max-connections",     "--max-per-source",  "--handshake-seconds",
                               "--sharer-wait-seconds", "--max-wrong-codes", "--lockout-seconds"};

std::string Relay() {
    const char* bin = std::getenv("VELA_RELAY_BIN");
    return bin == nullptr ? std::string() : bin;
}

std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RelayOptions, HelpListsEveryLimitWithItsDefault) {
    ASSERT_FALSE(Relay().empty());
    ScratchDir dir("relay-help");
    ASSERT_EQ(RunToEnd({Relay(), "--help"}, dir.path() / "help.txt"), 0);
    const std::string help = Read(dir.path() / "help.txt");
    for (const char* option : kLimits)
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("(default 5)"), std::string::npos) << help;
}

TEST(RelayOptions, TheStartLineShowsTheLimitsInForceAndNonsenseIsRefused) {
    ASSERT_FALSE(Relay().empty());
    ScratchDir dir("relay-start");
    MakeRelayCertificates(dir.path());
    const std::string cert = (dir.path() / "server.pem").string(), key = (dir.path() / "server.key").string();
    for (const char* bad : {"0", "-3", "7x", ""}) {
        EXPECT_EQ(RunToEnd({Relay(), "--cert", cert, "--key", key, "--max-per-source", bad},
                           dir.path() / "bad.txt"),
                  2)
            << bad;
    }
    PeerProcess relay;
    const auto log = dir.path() / "relay.txt";
    ASSERT_TRUE(relay.start({Relay(), "--cert", cert, "--key", key, "--max-connections", "300",
                             "--max-per-source", "7", "--handshake-seconds", "4", "--sharer-wait-seconds",
                             "120", "--max-wrong-codes", "3", "--lockout-seconds", "90"},
                            log));
    std::string out;
    for (int i = 0; i < 3000 && relay.running() && out.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = Read(log);
    }
    relay.stop();
    EXPECT_NE(out.find("max-connections 300, max-per-source 7, handshake-seconds 4, sharer-wait-seconds 120, "
                       "max-wrong-codes 3, lockout-seconds 90"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace vela::test
