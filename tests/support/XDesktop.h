// A virtual X desktop for tests of the real programs: Xvfb on a free display, optionally with a tray
// host (trayer), programs started on it with their exit status, real input through xdotool, and
// screenshots of the screen or a window (vela-xshot, named by VELA_XSHOT).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vela::test {

// Xvfb at width × height × 24 on a display number nothing else holds; stopped by PID.
class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // Returns once the server listens; `why` tells what failed.
    bool Start(int width, int height, std::string* why);
    void Stop() { process_.stop(); }
    bool Running() { return process_.running(); }
    const std::string& Display() const { return display_; }  // ":N"

private:
    PeerProcess process_;
    std::string display_;
};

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
    enum class Tray { Off, Host };

    XDesktop() = default;
    ~XDesktop();
    // The programs a desktop needs: Xvfb and xdotool, and trayer for a tray host.
    static bool HaveTools(std::string* missing, Tray tray = Tray::Host);
    // Starts Xvfb (1280 × 800) and, when asked, the tray host; `why` tells what failed.
    bool Start(std::string* why, Tray tray = Tray::Host);
    const std::string& Display() const { return xvfb_.Display(); }

    // Runs xdotool with the arguments; true when it succeeded, what it printed in `out`.
    bool Run(const std::vector<std::string>& args, std::string* out = nullptr) const;
    // Runs xdotool with the arguments and returns what it printed.
    std::string Xdo(const std::vector<std::string>& args) const;
    // Visible windows whose title is `title`, with their geometry.
    std::vector<XWindow> Windows(const std::string& title) const;
    // Visible windows of that window class (untitled pop-up menus included), with their geometry.
    std::vector<XWindow> WindowsOfClass(const std::string& windowClass) const;
    // The first visible window of that title, waiting up to the time-out.
    std::optional<XWindow> WaitForTitle(const std::string& title, std::chrono::milliseconds timeout) const;
    // The first visible window of that title and size, waiting up to the time-out.
    std::optional<XWindow> WaitForWindow(const std::string& title, int width, int height,
                                         std::chrono::milliseconds timeout) const;
    // The window of that title and size once it stands at (x, y).
    std::optional<XWindow> WaitForWindowAt(const std::string& title, int width, int height, int x, int y,
                                           std::chrono::milliseconds timeout) const;
    // Waits until no visible window of that title and size is left.
    bool WaitForNoWindow(const std::string& title, int width, int height,
                         std::chrono::milliseconds timeout) const;
    // Clicks at (x, y) of the screen.
    void Click(int x, int y, int button = 1, int repeat = 1) const;
    // Clicks at (x, y) of the window; true when xdotool did it.
    bool ClickIn(unsigned long window, int x, int y) const;
    void Key(const std::string& key) const;
    // Focuses the window and presses the key there; true when xdotool did it.
    bool KeyIn(unsigned long window, const std::string& key) const;
    // Writes the screen (or a window) to `png` with the vela-xshot helper.
    bool Screenshot(const std::filesystem::path& png, unsigned long window = 0) const;
    // Where the tray host shows its icons (the first icon's centre).
    std::pair<int, int> TrayIconCentre() const { return {14, 14}; }

private:
    // The windows an xdotool search finds, with their geometry.
    std::vector<XWindow> Found(const std::vector<std::string>& search) const;
    Xvfb xvfb_;
    PeerProcess trayer_;
};

}  // namespace vela::test
