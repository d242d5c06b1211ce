// Start of the windowed client: time from starting the process to the banner's first frame, the
// resident memory once it idles with the banner shown (the main window hidden), and the processor
// time it then spends per second of idling, next to a bare Qt Widgets program that shows one window
// (the floor). Each run is a fresh process (this program started again in a child mode)
// on the X display in $DISPLAY, or on a private Xvfb when there is none.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "bench/support/SummaryReporter.h"
#include "client/core/ProcessLifetime.h"
#include "client/ui/Banner.h"
#include "client/ui/DesktopShell.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kChildFlag[] = "--vela-child=";
const int kIdleMs = 1500;     // settling after the first frame
const int kCpuSpanMs = 4000;  // idling measured for processor time

// Processor time (user and system, every thread) of this process so far, in milliseconds.
double ProcessCpuMs() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Reports "shown" at the first paint of the watched window, then "rss N" after settling, then
// "cpu X" (milliseconds of processor time per second) over the idle span that follows, then quits.
// With VELA_BENCH_WAKEUPS set it also prints which objects' timers fired while idling.
class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(int fd, bool (*watched)(QObject*)) : fd_(fd), watched_(watched) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!shown_ && event->type() == QEvent::Paint && watched_(object)) {
            shown_ = true;
            Write("shown\n");
            QTimer::singleShot(kIdleMs, [this] {
                Write("rss " + std::to_string(ResidentKiB()) + "\n");
                idling_ = true;
                const double before = ProcessCpuMs();
                QTimer::singleShot(kCpuSpanMs, [this, before] {
                    idling_ = false;
                    const double perSecond = (ProcessCpuMs() - before) * 1000.0 / kCpuSpanMs;
                    Write("cpu " + std::to_string(perSecond) + "\n");
                    if (std::getenv("VELA_BENCH_WAKEUPS"))
                        for (const auto& [who, count] : wakeups_)
                            std::fprintf(stderr, "wakeup %5d %s\n", count, who.c_str());
                    QCoreApplication::exit(0);
                });
            });
        }
        if (idling_ && event->type() == QEvent::Timer) {
            const QObject* owner = object->parent() ? object->parent() : object;
            ++wakeups_[std::string(object->metaObject()->className()) + " " +
                       object->objectName().toStdString() + " in " + owner->metaObject()->className() + " " +
                       owner->objectName().toStdString()];
        }
        return false;
    }

private:
    void Write(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }
    int fd_;
    bool (*watched_)(QObject*);
    bool shown_ = false;
    bool idling_ = false;
    std::map<std::string, int> wakeups_;
};

bool IsBanner(QObject* object) {
    return qobject_cast<vela::ui::TfmBanner*>(object) != nullptr;
}
bool IsBareWindow(QObject* object) {
    return object->objectName() == QLatin1String("bare");
}

int RunChild(const std::string& mode, int fd) {
    int argc = 1;
    char name[] = "Vela_Client";
    char* argv[] = {name, nullptr};
    if (mode == "vela") {
        vela::core::ProcessLifetime lifetime;
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        FirstFrameProbe probe(fd, IsBanner);
        app.installEventFilter(&probe);
        vela::ui::RunMainWindow(app);
        return 0;
    }
    QApplication app(argc, argv);
    FirstFrameProbe probe(fd, IsBareWindow);
    app.installEventFilter(&probe);
    QWidget window;
    window.setObjectName(QStringLiteral("bare"));
    window.resize(430, 280);
    window.show();
    return app.exec();
}

struct ChildResult {
    double startMs = -1;
    long rssKiB = -1;
    double cpuMsPerS = -1;
};

ChildResult RunOnce(const char* self, const std::string& mode, const std::string& home) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const auto begin = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (!std::getenv("VELA_BENCH_WAKEUPS")) ::dup2(null, 2);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const std::string flag = kChildFlag + mode + ":" + std::to_string(fds[1]);
        ::execl(self, self, flag.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    ChildResult result;
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        if (result.startMs < 0)
            result.startMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        text.append(buffer, static_cast<size_t>(n));
        if (text.find("cpu ") != std::string::npos && text.back() == '\n') break;
    }
    ::close(fds[0]);
    if (const auto at = text.find("rss "); at != std::string::npos)
        result.rssKiB = std::atol(text.c_str() + at + 4);
    if (const auto at = text.find("cpu "); at != std::string::npos)
        result.cpuMsPerS = std::atof(text.c_str() + at + 4);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return result;
}

const char* gSelf = nullptr;
std::string gHome;

void StartToFirstFrame(benchmark::State& state, const std::string& mode) {
    long rss = 0;
    double cpu = 0;
    for (auto _ : state) {
        const ChildResult r = RunOnce(gSelf, mode, gHome);
        if (r.startMs < 0 || r.rssKiB < 0 || r.cpuMsPerS < 0) {
            state.SkipWithError("the child did not show its window");
            return;
        }
        state.SetIterationTime(r.startMs / 1000.0);
        rss = r.rssKiB;
        cpu += r.cpuMsPerS;
    }
    state.counters["rss_MiB"] = static_cast<double>(rss) / 1024.0;
    state.counters["idle_cpu_ms_per_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_BareWindowStart(benchmark::State& state) {
    StartToFirstFrame(state, "bare");
}
void BM_BannerStart(benchmark::State& state) {
    StartToFirstFrame(state, "vela");
}
BENCHMARK(BM_BareWindowStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BannerStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

class Reporter : public vela::bench::TSummaryReporter {
public:
    std::map<std::string, double> rss, cpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.counters.count("rss_MiB")) rss[run.benchmark_name()] = run.counters.at("rss_MiB");
            if (run.counters.count("idle_cpu_ms_per_s"))
                cpu[run.benchmark_name()] = run.counters.at("idle_cpu_ms_per_s");
        }
        TSummaryReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kChildFlag, std::strlen(kChildFlag)) == 0) {
        const std::string arg = argv[1] + std::strlen(kChildFlag);
        const auto colon = arg.find(':');
        return RunChild(arg.substr(0, colon), std::atoi(arg.c_str() + colon + 1));
    }
    gSelf = argv[0];
    QTemporaryDir home;
    gHome = home.path().toStdString();
    QDir(home.path()).mkpath(QStringLiteral("run"));
    {
        // The client signs in against a port nobody listens on: the figures do not depend on a
        // service that happens to run on this machine.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 closedPort = probe.serverPort();
        probe.close();
        QDir(home.path()).mkpath(QStringLiteral("data/KoBrevik/Vela"));
        QSettings ini(home.path() + QStringLiteral("/data/KoBrevik/Vela/Vela_Client.ini"),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("ConnectSettings/Server"), QStringLiteral("localhost"));
        ini.setValue(QStringLiteral("ConnectSettings/TestPort"), closedPort);
    }
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    pid_t xvfb = -1;
    if (!std::getenv("DISPLAY")) {
        xvfb = ::fork();
        if (xvfb == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", ":97", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !std::filesystem::exists("/tmp/.X11-unix/X97"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists("/tmp/.X11-unix/X97")) {
            std::fprintf(stderr, "ui_start_bench: cannot measure: no X display and Xvfb did not start\n");
            return 1;
        }
        ::setenv("DISPLAY", ":97", 1);
    }

    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    // Results are kept under the full run name ("BM_BannerStart/iterations:5/manual_time").
    const auto byPrefix = [](const std::map<std::string, double>& values, const std::string& prefix) {
        for (const auto& [name, value] : values)
            if (name.rfind(prefix, 0) == 0) return value;
        return -1.0;
    };
    const double bareMs = byPrefix(reporter.times, "BM_BareWindowStart");
    const double velaMs = byPrefix(reporter.times, "BM_BannerStart");
    const double bareRss = byPrefix(reporter.rss, "BM_BareWindowStart");
    const double velaRss = byPrefix(reporter.rss, "BM_BannerStart");
    const double bareCpu = byPrefix(reporter.cpu, "BM_BareWindowStart");
    const double velaCpu = byPrefix(reporter.cpu, "BM_BannerStart");
    if (bareMs <= 0 || velaMs <= 0 || bareRss <= 0 || velaRss <= 0 || bareCpu < 0 || velaCpu < 0) {
        std::fprintf(stderr, "ui_start_bench: cannot measure: a child did not show its window\n");
        return 1;
    }
    std::printf("start to first frame: banner %.1f ms, bare window %.1f ms, ratio %.2f (goal: <= 2)\n",
                velaMs, bareMs, velaMs / bareMs);
    std::printf("idle RSS: client %.1f MiB, bare window %.1f MiB, ratio %.2f (goal: <= 1.5)\n", velaRss,
                bareRss, velaRss / bareRss);
    std::printf(
        "idle CPU, main window hidden: client %.2f ms/s, bare window %.2f ms/s (goal: client <= 1 ms/s)\n",
        velaCpu, bareCpu);
    return 0;
}
