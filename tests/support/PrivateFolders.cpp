/*
 * Points the runtime, machine, home, settings, data and log folders of programs started later at
 * folders under root, by changing this process's environment. It also takes away any display so
 * clients run offscreen; only root/run is created here.
 */
#include "support/PrivateFolders.h"

#include <cstdlib>

namespace vela::test {

void UsePrivateRuntime(const std::filesystem::path& root) {
    const auto run = root / "run";
    std::filesystem::create_directories(run);
    // Owner-only access, as the XDG base directory rules require of a runtime folder.
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("VELA_MACHINE_DIR", (root / "machine").c_str(), 1);
}

void UsePrivateClientFolders(const std::filesystem::path& root) {
    UsePrivateRuntime(root);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("VELA_LOG_DIR", (root / "logs").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace vela::test
