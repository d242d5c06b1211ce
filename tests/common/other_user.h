// Running a helper as a second local user: setpriv with a user id that no account uses. Needs the
// right to change user ids (the tests run as root in CI); Unavailable() says why when it is missing.
#pragma once

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vela::test {

// A user id with no account behind it, from `from` on.
inline uid_t UnusedUid(uid_t from = 61000) {
    for (uid_t uid = from; uid < 64000; ++uid)
        if (!::getpwuid(uid)) return uid;
    return 0;
}

// The command line that runs argv as `uid` (group the same, no supplementary groups), with HOME
// and the XDG folders inside `home`, which the caller makes that user's.
inline std::vector<std::string> AsUser(uid_t uid, const std::filesystem::path& home,
                                       std::vector<std::string> argv) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> full = {"setpriv",
                                     "--reuid=" + id,
                                     "--regid=" + id,
                                     "--clear-groups",
                                     "--",
                                     "env",
                                     "HOME=" + home.string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (home / "run").string()};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// Why a second user cannot be had here, or empty when it can.
inline std::string OtherUserUnavailable() {
    if (::geteuid() != 0) return "a second local user needs root to switch ids (setpriv); run as root";
    if (!HaveProgram("setpriv")) return "setpriv (util-linux) is not installed";
    if (UnusedUid() == 0) return "no unused user id found";
    return {};
}

// Makes `home` (with its data and runtime folders) belong to `uid`.
inline void GiveHome(const std::filesystem::path& home, uid_t uid) {
    for (const auto& p : {home, home / "data", home / "run"}) {
        std::filesystem::create_directories(p);
        if (::chown(p.c_str(), uid, uid) != 0) std::abort();
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
}

}  // namespace vela::test
