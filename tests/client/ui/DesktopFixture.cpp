// The shared set-up of the desktop tests.
#include "DesktopFixture.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "support/LocalServices.h"

namespace vela::ui::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DesktopFixture::DesktopFixture(const std::string& tag, const std::string& shotsFolder)
    : scratch(tag), shotsFolder_(shotsFolder) {}

// FAIL and GTEST_SKIP leave only this function, which is why callers check IsSkipped afterwards;
// with peers required, a missing tool fails instead of skipping.
void DesktopFixture::StartDesktop() {
    std::string why;
    if (!XDesktop::HaveTools(&why)) {
        if (vela::test::PeersRequired()) FAIL() << "missing " << why;
        GTEST_SKIP() << "missing " << why;
    }
    ASSERT_TRUE(desktop.Start(&why)) << why;
    home = scratch.path() / "home";
    data = home / ".local/share";
    const fs::path runtime = scratch.path() / "runtime";
    // The settings folder must exist before WriteSignInSettings writes Vela_Client.ini under it.
    fs::create_directories(data / "KoBrevik/Vela");
    fs::create_directories(runtime);
    // The XDG rules ask that the runtime folder be accessible only to its owner (0700).
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    env = {{"DISPLAY", desktop.Display()},
           {"HOME", home.string()},
           {"XDG_DATA_HOME", data.string()},
           {"XDG_CONFIG_HOME", (home / ".config").string()},
           {"XDG_RUNTIME_DIR", runtime.string()},
           {"QT_QPA_PLATFORM", "xcb"},
           {"VELA_LOG_DIR", (scratch.path() / "logs").string()},
           {"VELA_MACHINE_DIR", (scratch.path() / "machine").string()},
           {"VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort())}};
    shots = vela::test::BinaryDir() / "screenshots" / shotsFolder_;
    fs::create_directories(shots);
}

void DesktopFixture::Shot(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(300ms);  // let the window finish drawing before the picture
    EXPECT_TRUE(desktop.Screenshot(shots / (name + ".png"), window)) << name;
}

std::string DesktopFixture::ClientLog() const {
    std::vector<fs::path> files;
    // With no log folder the log is empty text.
    if (fs::exists(scratch.path() / "logs"))
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path() / "logs"))
            if (entry.is_regular_file()) files.push_back(entry.path());
    // Sorting by path gives a stable order for the joined text.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& file : files)
        text += ReadAll(file);
    return text;
}

}  // namespace vela::ui::test
