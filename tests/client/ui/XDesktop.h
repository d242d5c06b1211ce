// A virtual X desktop for tests of the real program: Xvfb on a free display with a tray host
// (trayer), programs started on it with their exit status, real input through xdotool, and
// screenshots of the screen or a window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vela::ui::test {

struct XWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// A program run on the desktop whose exit status can be read; killed by the destructor.
class XProgram {
public:
    XProgram(const std::string& program, const std::map<std::string, std::string>& env,
             const std::filesystem::path& output);
    ~XProgram();
    XProgram(const XProgram&) = delete;
    XProgram& operator=(const XProgram&) = delete;
    // The exit code once the program ended within the time-out (128+signal when killed), else nullopt.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class XDesktop {
public:
    XDesktop() = default;
    ~XDesktop();
    // Starts Xvfb (1280 × 800) and the tray host; `why` tells what failed.
    bool Start(std::string* why);
    const std::string& Display() const { return display_; }

    // Runs xdotool with the arguments and returns what it printed.
    std::string Xdo(const std::vector<std::string>& args) const;
    // Visible windows whose title is `title`, with their geometry.
    std::vector<XWindow> Windows(const std::string& title) const;
    // The first visible window of that title and size, waiting up to the time-out.
    std::optional<XWindow> WaitForWindow(const std::string& title, int width, int height,
                                         std::chrono::milliseconds timeout) const;
    // The window of that title and size once it stands at (x, y).
    std::optional<XWindow> WaitForWindowAt(const std::string& title, int width, int height, int x, int y,
                                           std::chrono::milliseconds timeout) const;
    // Waits until no visible window of that title and size is left.
    bool WaitForNoWindow(const std::string& title, int width, int height,
                         std::chrono::milliseconds timeout) const;
    void Click(int x, int y, int button = 1, int repeat = 1) const;
    void Key(const std::string& key) const;
    // Writes the screen (or a window) to `png` with the vela-xshot helper.
    bool Screenshot(const std::filesystem::path& png, unsigned long window = 0) const;
    // Where the tray host shows its icons (the first icon's centre).
    std::pair<int, int> TrayIconCentre() const { return {14, 14}; }

    static bool HaveTools(std::string* missing);

private:
    std::string display_;
    vela::test::PeerProcess xvfb_, trayer_;
};

}  // namespace vela::ui::test
