// Scratch homes and file-tree snapshots for the installer tests.
#pragma once

#include "support/PeerProcess.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vela::setup::test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every path below root with its kind ("d", "f <size>", "l -> target"), symlinks not followed.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none);
         it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        const std::string rel = fs::relative(it->path(), root).string();
        if (fs::is_symlink(status))
            tree[rel] = "l -> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            tree[rel] = "d";
        else
            tree[rel] = "f " + std::to_string(fs::file_size(it->path()));
    }
    return tree;
}

inline std::string Difference(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [path, kind] : after)
        if (!before.count(path) || before.at(path) != kind) out += "+ " + path + " (" + kind + ")\n";
    for (const auto& [path, kind] : before)
        if (!after.count(path)) out += "- " + path + " (" + kind + ")\n";
    return out;
}

// A user's home as a fresh account has it: the XDG base folders exist, nothing of ours does.
inline fs::path MakeHome(const fs::path& root) {
    const fs::path home = root / "home";
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / ".config");
    return home;
}

}  // namespace vela::setup::test
