// Virtual X desktop for the desktop tests.
#include "XDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vela::ui::test {

namespace {

using namespace std::chrono_literals;

// Wraps the argument in single quotes for the shell, and turns each quote inside it into '\''
// (close, escaped quote, reopen). For example, it's becomes 'it'\''s', so titles with spaces or
// quotes reach xdotool as one argument.
std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the command through the shell and returns everything it wrote to stdout. If popen fails,
// the result is empty. The exit status is dropped, so callers treat empty output as nothing found.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// The helper named by VELA_XSHOT, or else vela-xshot looked up on PATH.
std::filesystem::path Shooter() {
    const char* path = std::getenv("VELA_XSHOT");
    return path ? path : "vela-xshot";
}

}  // namespace

// The child starts a session of its own and appends its stdout and stderr to `output`; if that
// file cannot be opened, it keeps the parent's streams. The env entries are set in the child only.
// The program runs with no arguments, and a failed exec exits with 127. If fork fails, pid_ stays
// -1, so Running is false and the destructor does nothing.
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

// Only a child not yet reaped by Wait is killed and then reaped, so no zombie is left behind.
XProgram::~XProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Polls every 50 ms without blocking. Once the child is reaped, pid_ becomes -1, so a second Wait
// returns nullopt. A child killed by SIGKILL (9) gives 128 + 9 = 137. A zero time-out still checks
// once.
std::optional<int> XProgram::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool XProgram::Running() {
    // waitpid returns 0 only while the child is alive; any other result counts as not running.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

// The tray host is stopped before Xvfb because it is a client of that display.
XDesktop::~XDesktop() {
    trayer_.stop();
    xvfb_.stop();
}

// Stops at the first missing tool and writes its name to `missing`, which must not be null.
bool XDesktop::HaveTools(std::string* missing) {
    for (const char* tool : {"Xvfb", "xdotool", "trayer"}) {
        if (!vela::test::HaveProgram(tool)) {
            *missing = tool;
            return false;
        }
    }
    return true;
}

bool XDesktop::Start(std::string* why) {
    int number = 0;
    // Takes the first number from 71 to 199 that has neither a socket nor a lock file. Since the
    // search starts at 71, a number of 0 means none was found.
    for (int n = 71; n < 200; ++n) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            number = n;
            break;
        }
    }
    if (!number) {
        *why = "no free X display number";
        return false;
    }
    display_ = ":" + std::to_string(number);
    const std::filesystem::path log = vela::test::BinaryDir() / ("xvfb" + std::to_string(number) + ".log");
    if (!xvfb_.start({"Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, log)) {
        *why = "Xvfb did not start";
        return false;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Xvfb listens only on its unix socket, so readiness is the socket file appearing. The loop
    // polls every 50 ms for up to 60 s and fails early if Xvfb has exited.
    while (!std::filesystem::exists(socket)) {
        if (std::chrono::steady_clock::now() > deadline || !xvfb_.running()) {
            *why = "Xvfb did not open " + socket;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::setenv("DISPLAY", display_.c_str(), 1);  // the tray host and xdotool run on it
    // The tray is 28 pixels high at the top-left corner, so the first icon's centre is (14, 14),
    // the value TrayIconCentre returns.
    if (!trayer_.start(
            {"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "84",
             "--heighttype", "pixel", "--height", "28", "--SetDockType", "true", "--expand", "false"},
            vela::test::BinaryDir() / "trayer.log")) {
        *why = "trayer did not start";
        return false;
    }
    return true;
}

std::string XDesktop::Xdo(const std::vector<std::string>& args) const {
    // Each call names this desktop's display itself, so the process-wide DISPLAY does not matter
    // here. Stderr is discarded.
    std::string command = "DISPLAY=" + display_ + " xdotool";
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    return Capture(command + " 2>/dev/null");
}

std::vector<XWindow> XDesktop::Windows(const std::string& title) const {
    std::vector<XWindow> windows;
    // The anchors make xdotool's name pattern match the whole title.
    std::istringstream ids(Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}));
    for (unsigned long id = 0; ids >> id;) {
        XWindow w;
        w.id = id;
        // Only the X, Y, WIDTH and HEIGHT lines are read. If the query prints nothing, the window
        // is still listed with zero geometry.
        std::istringstream shell(Xdo({"getwindowgeometry", "--shell", std::to_string(id)}));
        for (std::string line; std::getline(shell, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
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

std::optional<XWindow> XDesktop::WaitForWindow(const std::string& title, int width, int height,
                                               std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Runs at least one search even with a zero time-out. The size check separates windows that
    // share a title, such as the 360 × 229 code dialog.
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
            if (w.x == x && w.y == y) return w;
            // Keeps the last window of the right size found elsewhere, so a time-out can report
            // where it stood.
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
        // Succeeds at the first search that finds no window of this size; windows with the same
        // title but another size do not count.
        if (!found) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void XDesktop::Click(int x, int y, int button, int repeat) const {
    // --sync waits until the pointer has arrived, so the click lands at (x, y).
    Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Xdo({"click", "--repeat", std::to_string(repeat), "--delay", "80", std::to_string(button)});
}

void XDesktop::Key(const std::string& key) const {
    Xdo({"key", key});
}

bool XDesktop::Screenshot(const std::filesystem::path& png, unsigned long window) const {
    std::filesystem::create_directories(png.parent_path());
    std::string command = "DISPLAY=" + display_ + " " + Quote(Shooter().string()) + " " + Quote(png.string());
    if (window) command += " " + std::to_string(window);
    // Succeeds only when the helper exits with 0; a window of 0 captures the whole screen.
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

}  // namespace vela::ui::test
