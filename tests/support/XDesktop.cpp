// Virtual X desktop for the tests of the real programs.
#include "support/XDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vela::test {

namespace {

using namespace std::chrono_literals;

// Wraps an argument in single quotes for sh, and each quote inside becomes '\'' (close, escaped
// quote, reopen); it's gives 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command; true when it exited with 0, what it printed in `out`.
bool Capture(const std::string& command, std::string* out) {
    // All output is read to end of file before pclose; with a null out it is read and dropped. A
    // non-zero exit or a death by signal gives false.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        if (out) out->append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A display number counts as taken when its socket or its lock file exists.
bool DisplayTaken(int number) {
    return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock");
}

// With VELA_XSHOT unset, the bare name is left for the shell to find in PATH.
std::filesystem::path Shooter() {
    const char* path = std::getenv("VELA_XSHOT");
    return path ? path : "vela-xshot";
}

}  // namespace

// PID 1234 gives first = 71 + 34 = 105, so numbers 105 to 504 are tried in turn.
bool Xvfb::Start(int width, int height, std::string* why) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Several tests (and developers) run servers at once: start at a number of this process's own
    // and move on when another server took the number first.
    const int first = 71 + ::getpid() % 300;
    for (int i = 0; i < 400; ++i) {
        const int number = first + i;
        if (DisplayTaken(number)) continue;
        display_ = ':' + std::to_string(number);
        const auto log = BinaryDir() / ("xvfb" + std::to_string(number) + ".log");
        // Each try logs to its own xvfb<number>.log in the build folder; a failure to start at all
        // ends the search at once.
        if (!process_.start({"Xvfb", display_, "-screen", "0", size, "-nolisten", "tcp"}, log)) {
            *why = "Xvfb did not start";
            return false;
        }
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Ready means the socket exists while Xvfb still runs. A server that lost the number to
        // another exits, and it is then stopped and the next number tried.
        while (!std::filesystem::exists(socket) && process_.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        if (std::filesystem::exists(socket) && process_.running()) return true;
        process_.stop();
    }
    *why = "Xvfb found no free display number or did not come up";
    // Cleared so no display name remains after a failure.
    display_.clear();
    return false;
}

// Runs the program by its path, with no arguments and no PATH lookup, in a session of its own. The
// env entries are set only in the child, on top of the inherited environment. A failed fork leaves
// pid_ at -1, so the destructor and Wait do nothing.
XProgram::XProgram(const std::string& program, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& output) {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        for (const auto& [key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

// SIGKILL goes to the program's PID alone, and waitpid then reaps it.
XProgram::~XProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> XProgram::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Gives the exit code as is, or 128 plus the signal number (137 for SIGKILL). pid_
            // becomes -1, so the destructor never signals a reaped PID.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // This check comes after one waitpid, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool XProgram::Running() {
    // waitpid with WNOHANG returns 0 only while the child runs.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

XDesktop::~XDesktop() {
    // The tray goes first, as a client of the display Xvfb serves.
    trayer_.stop();
    xvfb_.Stop();
}

bool XDesktop::HaveTools(std::string* missing, Tray tray) {
    std::vector<const char*> tools{"Xvfb", "xdotool"};
    // trayer is needed only for Tray::Host; missing receives the first tool not found.
    if (tray == Tray::Host) tools.push_back("trayer");
    for (const char* tool : tools) {
        if (!HaveProgram(tool)) {
            *missing = tool;
            return false;
        }
    }
    return true;
}

bool XDesktop::Start(std::string* why, Tray tray) {
    if (!xvfb_.Start(1280, 800, why)) return false;
    // Every tray value but Off also starts trayer.
    if (tray == Tray::Off) return true;
    // trayer gets DISPLAY through env, leaving the test's own environment unchanged; it docks an
    // 84 by 28 pixel panel at the top left.
    if (!trayer_.start({"env", "DISPLAY=" + Display(), "trayer", "--edge", "top", "--align", "left",
                        "--widthtype", "pixel", "--width", "84", "--heighttype", "pixel", "--height", "28",
                        "--SetDockType", "true", "--expand", "false"},
                       BinaryDir() / "trayer.log")) {
        *why = "trayer did not start";
        return false;
    }
    return true;
}

// Builds DISPLAY=:N xdotool 'a' 'b' ..., so only xdotool sees the display; stderr is dropped, and
// true means xdotool exited with 0.
bool XDesktop::Run(const std::vector<std::string>& args, std::string* out) const {
    std::string command = "DISPLAY=" + Display() + " xdotool";
    // Appended piece by piece: GCC 12 misreads `" " + string` as an overlapping copy under -O3.
    for (const std::string& arg : args) {
        command += ' ';
        command += Quote(arg);
    }
    return Capture(command + " 2>/dev/null", out);
}

std::string XDesktop::Xdo(const std::vector<std::string>& args) const {
    std::string out;
    // The exit status is ignored, so a failure shows as empty output.
    Run(args, &out);
    return out;
}

std::vector<XWindow> XDesktop::Windows(const std::string& title) const {
    // xdotool takes the title as a regular expression; the anchors demand the whole name, while
    // regex characters in title keep their meaning.
    return Found({"search", "--onlyvisible", "--name", "^" + title + "$"});
}

std::vector<XWindow> XDesktop::WindowsOfClass(const std::string& windowClass) const {
    return Found({"search", "--onlyvisible", "--class", "^" + windowClass + "$"});
}

std::vector<XWindow> XDesktop::Found(const std::vector<std::string>& search) const {
    std::vector<XWindow> windows;
    std::istringstream ids(Xdo(search));
    // The search prints one decimal window id per line, and each window costs one more xdotool
    // call for its geometry.
    for (unsigned long id = 0; ids >> id;) {
        XWindow w;
        w.id = id;
        std::istringstream shell(Xdo({"getwindowgeometry", "--shell", std::to_string(id)}));
        for (std::string line; std::getline(shell, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            // The --shell output is KEY=value lines such as WIDTH=640; keys other than X, Y, WIDTH
            // and HEIGHT are ignored.
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") w.x = value;
            if (key == "Y") w.y = value;
            if (key == "WIDTH") w.width = value;
            if (key == "HEIGHT") w.height = value;
        }
        windows.push_back(w);
    }
    return windows;
}

std::optional<XWindow> XDesktop::WaitForTitle(const std::string& title,
                                              std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The do-while searches at least once, even with a zero timeout; the first match is returned,
    // with polling every 100 ms.
    do {
        const auto windows = Windows(title);
        if (!windows.empty()) return windows.front();
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<XWindow> XDesktop::WaitForWindow(const std::string& title, int width, int height,
                                               std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const XWindow& w : Windows(title))
            if (w.width == width && w.height == height) return w;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<XWindow> XDesktop::WaitForWindowAt(const std::string& title, int width, int height, int x,
                                                 int y, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<XWindow> last;
    do {
        for (const XWindow& w : Windows(title)) {
            if (w.width != width || w.height != height) continue;
            // A window of the right size at the wrong place is remembered, so the time-out message
            // shows where the last one stood.
            if (w.x == x && w.y == y) return w;
            last = w;
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    if (last) std::fprintf(stderr, "window stands at %d,%d\n", last->x, last->y);
    return std::nullopt;
}

bool XDesktop::WaitForNoWindow(const std::string& title, int width, int height,
                               std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        bool found = false;
        for (const XWindow& w : Windows(title))
            found = found || (w.width == width && w.height == height);
        if (!found) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void XDesktop::Click(int x, int y, int button, int repeat) const {
    // --sync waits until the pointer has arrived; repeat 2 with the 80 ms delay gives a double
    // click.
    Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Xdo({"click", "--repeat", std::to_string(repeat), "--delay", "80", std::to_string(button)});
}

bool XDesktop::ClickIn(unsigned long window, int x, int y) const {
    // Coordinates are relative to the window; move and click run in one xdotool call, whose
    // success is returned.
    return Run({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                "click", "1"});
}

void XDesktop::Key(const std::string& key) const {
    // The key goes to whatever window has the focus, in xdotool's key syntax such as ctrl+s.
    Xdo({"key", key});
}

bool XDesktop::KeyIn(unsigned long window, const std::string& key) const {
    // windowfocus --sync waits until the focus has moved before the key is sent.
    return Run({"windowfocus", "--sync", std::to_string(window), "key", key});
}

bool XDesktop::Screenshot(const std::filesystem::path& png, unsigned long window) const {
    std::filesystem::create_directories(png.parent_path());
    std::string command =
        "DISPLAY=" + Display() + " " + Quote(Shooter().string()) + " " + Quote(png.string());
    // A window of 0 leaves out the id, so the shooter gets only the file.
    if (window) {
        command += ' ';
        command += std::to_string(window);
    }
    // True only when the shell command exits with 0.
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

}  // namespace vela::test
