// Start of the windowed client: time from starting the process to the banner's first frame, the
// resident memory once it idles with the banner shown (the main window hidden), and the processor
// time it then spends per second of idling, next to a bare Qt Widgets program that shows one window
// (the floor). The same idle figures are also taken of a client signed in as a user against the
// development data service, which this program starts on a free port (the chat and phone servers stay
// absent: the client keeps trying them, as it does when they are down). Each run is a fresh process
// (this program started again in a child mode) on the X display in $DISPLAY, or on a private Xvfb when
// there is none. The kinds run in alternating groups of three (VELA_BENCH_PAIRS, 9 by default); the
// start figure is the median ratio of the least disturbed half of the pairs, withheld (exit status 1)
// when those disagree too much to trust it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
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
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackService.h"
#include "bench/support/SummaryReporter.h"
#include "client/core/ProcessLifetime.h"
#include "client/core/SessionState.h"
#include "client/ui/Banner.h"
#include "client/ui/DesktopShell.h"

namespace {

using vela::bench::FreePort;
using vela::bench::StartDataService;

using Clock = std::chrono::steady_clock;
const char kChildFlag[] = "--vela-child=";
const int kIdleMs = 1500;     // settling after the first frame
const int kCpuSpanMs = 4000;  // idling measured for processor time
// Settling after the sign-in: the lists, the history and the pages the sign-in fetches come in then.
const int kSignedIdleMs = 4000;
const int kSignInLimitMs = 30000;  // a client not signed in by then gives no figure
const char kLogin[] = "ivanov";
const char kPassword[] = "ivanov-2026";
// The widest middle half of the pairs' start ratios, relative to their median, that still gives a figure.
const double kWidestStartSpread = 0.3;

// Processor time (user and system, every thread) of this process so far, in milliseconds.
double ProcessCpuMs() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Processor time in microseconds of each thread of this process, by thread id and name.
std::map<std::string, long> ThreadTicks() {
    std::map<std::string, long> ticks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        QFile sched(QString::fromStdString(task.path().string() + "/schedstat"));
        QFile comm(QString::fromStdString(task.path().string() + "/comm"));
        if (!sched.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly)) continue;
        ticks[task.path().filename().string() + " " + comm.readAll().trimmed().toStdString()] =
            sched.readAll().split(' ').value(0).toLong() / 1000;
    }
    return ticks;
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
// With signedIn the settling starts once a named user is signed in instead of at the first frame (the
// session's flag is looked at every 50 ms until then; the child quits without figures when the sign-in
// does not come). With VELA_BENCH_WAKEUPS set it also prints which objects' timers fired while idling.
class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(int fd, bool (*watched)(QObject*), bool signedIn = false)
        : fd_(fd), watched_(watched), signedIn_(signedIn) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!shown_ && event->type() == QEvent::Paint && watched_(object)) {
            shown_ = true;
            Write("shown\n");
            if (signedIn_)
                WaitForSignIn();
            else
                QTimer::singleShot(kIdleMs, this, [this] { MeasureIdle(); });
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
    void WaitForSignIn() {
        auto* poll = new QTimer(this);
        const auto begin = Clock::now();
        connect(poll, &QTimer::timeout, this, [this, poll, begin] {
            if (vela::core::Var()._UserAuthorized) {
                poll->deleteLater();
                Write("signed\n");
                QTimer::singleShot(kSignedIdleMs, this, [this] { MeasureIdle(); });
            } else if (Clock::now() - begin > std::chrono::milliseconds(kSignInLimitMs)) {
                QCoreApplication::exit(3);
            }
        });
        poll->start(50);
    }
    void MeasureIdle() {
        Write("rss " + std::to_string(ResidentKiB()) + "\n");
        idling_ = true;
        const double before = ProcessCpuMs();
        const auto threadsBefore = ThreadTicks();
        QTimer::singleShot(kCpuSpanMs, this, [this, before, threadsBefore] {
            idling_ = false;
            const double perSecond = (ProcessCpuMs() - before) * 1000.0 / kCpuSpanMs;
            Write("cpu " + std::to_string(perSecond) + "\n");
            if (std::getenv("VELA_BENCH_WAKEUPS"))
                for (const auto& [who, count] : wakeups_)
                    std::fprintf(stderr, "wakeup %5d %s\n", count, who.c_str());
            if (std::getenv("VELA_BENCH_WAKEUPS"))
                for (const auto& [thread, ticks] : ThreadTicks()) {
                    const auto was = threadsBefore.find(thread);
                    const long spent = ticks - (was == threadsBefore.end() ? 0 : was->second);
                    if (spent > 0) std::fprintf(stderr, "thread %7ld us %s\n", spent, thread.c_str());
                }
            QCoreApplication::exit(0);
        });
    }
    void Write(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }
    int fd_;
    bool (*watched_)(QObject*);
    bool signedIn_;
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
    if (mode == "vela" || mode == "signed") {
        vela::core::ProcessLifetime lifetime;
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        FirstFrameProbe probe(fd, IsBanner, mode == "signed");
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
        // The phone's local port: free, so that runs beside other programs do not collide on it.
        ::setenv("VELA_SIP_LOCAL_PORT", std::to_string(FreePort(SOCK_DGRAM)).c_str(), 1);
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
std::string gHome;        // the client not signed in
std::string gSignedHome;  // the client signed in against the data service

// Every run of each kind, in the order they ran.
struct Runs {
    std::vector<ChildResult> bare, vela, signedIn;
};
Runs gRuns;

bool Complete(const ChildResult& r) {
    return r.startMs >= 0 && r.rssKiB >= 0 && r.cpuMsPerS >= 0;
}

// One pair per iteration: the bare window and the client one after the other, the order swapped from
// pair to pair, so that a change in the machine's load touches both kinds alike and neither always
// runs second (after the other has warmed the file cache and the X server). The signed-in client runs
// after each pair; only its idle figures count.
void BM_StartPair(benchmark::State& state) {
    int pair = 0;
    for (auto _ : state) {
        const bool bareFirst = pair++ % 2 == 0;
        const ChildResult first = RunOnce(gSelf, bareFirst ? "bare" : "vela", gHome);
        const ChildResult second = RunOnce(gSelf, bareFirst ? "vela" : "bare", gHome);
        const ChildResult& bare = bareFirst ? first : second;
        const ChildResult& vela = bareFirst ? second : first;
        if (!Complete(bare) || !Complete(vela)) {
            state.SkipWithError("a child did not show its window");
            return;
        }
        const ChildResult signedIn = RunOnce(gSelf, "signed", gSignedHome);
        if (!Complete(signedIn)) {
            state.SkipWithError("the client did not sign in");
            return;
        }
        gRuns.bare.push_back(bare);
        gRuns.vela.push_back(vela);
        gRuns.signedIn.push_back(signedIn);
        state.SetIterationTime(vela.startMs / 1000.0);
    }
}

void StopProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A scratch home for the client: the run folder private, the settings file with the given values.
void PrepareHome(const QString& home, const std::map<QString, QVariant>& settings) {
    QDir(home).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(home).mkpath(QStringLiteral("data/KoBrevik/Vela"));
    QSettings ini(home + QStringLiteral("/data/KoBrevik/Vela/Vela_Client.ini"), QSettings::IniFormat);
    for (const auto& [key, value] : settings)
        ini.setValue(QStringLiteral("ConnectSettings/") + key, value);
}

int Pairs() {
    const char* text = std::getenv("VELA_BENCH_PAIRS");
    const int value = text ? std::atoi(text) : 0;
    return value >= 3 ? value : 9;
}

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t low = static_cast<size_t>(at);
    const size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}
double Median(const std::vector<double>& v) {
    return Quantile(v, 0.5);
}

template <typename Field>
std::vector<double> Column(const std::vector<ChildResult>& runs, Field field) {
    std::vector<double> values;
    for (const ChildResult& r : runs)
        values.push_back(static_cast<double>(r.*field));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kChildFlag, std::strlen(kChildFlag)) == 0) {
        const std::string arg = argv[1] + std::strlen(kChildFlag);
        const auto colon = arg.find(':');
        return RunChild(arg.substr(0, colon), std::atoi(arg.c_str() + colon + 1));
    }
    gSelf = argv[0];
    QTemporaryDir home, signedHome, service;
    gHome = home.path().toStdString();
    gSignedHome = signedHome.path().toStdString();
    {
        // The client signs in against a port nobody listens on: the figures do not depend on a
        // service that happens to run on this machine.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 closedPort = probe.serverPort();
        probe.close();
        PrepareHome(home.path(), {{QStringLiteral("Server"), QStringLiteral("localhost")},
                                  {QStringLiteral("TestPort"), closedPort}});
    }
    int servicePort = 0;
    const pid_t servicePid =
        StartDataService(VELA_DEVSERVICE_BIN, service.path().toStdString(), &servicePort);
    if (servicePid < 0) {
        std::fprintf(stderr, "ui_start_bench: cannot measure: the data service did not start\n");
        return 1;
    }
    PrepareHome(signedHome.path(), {{QStringLiteral("Server"), QStringLiteral("localhost")},
                                    {QStringLiteral("TestPort"), servicePort},
                                    {QStringLiteral("Login"), QString::fromLatin1(kLogin)},
                                    {QStringLiteral("Password"), QString::fromLatin1(kPassword)},
                                    {QStringLiteral("AutoLogin"), 1},
                                    {QStringLiteral("CAFile"), service.path() + QStringLiteral("/ca.pem")}});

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
            StopProcess(servicePid);
            std::fprintf(stderr, "ui_start_bench: cannot measure: no X display and Xvfb did not start\n");
            return 1;
        }
        ::setenv("DISPLAY", ":97", 1);
    }

    const int pairs = Pairs();
    benchmark::RegisterBenchmark("BM_StartPair", BM_StartPair)
        ->UseManualTime()
        ->Iterations(pairs)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    vela::bench::TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    StopProcess(servicePid);
    if (gRuns.vela.size() != static_cast<size_t>(pairs)) {
        std::fprintf(stderr,
                     "ui_start_bench: cannot measure: a child did not show its window or the client did not "
                     "sign in\n");
        return 1;
    }

    // Start: the ratio of each pair, whose two runs saw nearly the same load. Other work on the machine
    // only ever lengthens a start, and the client's longer start more, so the figure comes from the
    // pairs least disturbed: the faster half by the sum of their two starts. Its median is the
    // figure, and how far the middle half of those pairs spreads around it says whether to trust it.
    std::vector<double> ratios;
    std::vector<size_t> order;
    for (size_t i = 0; i < gRuns.vela.size(); ++i) {
        ratios.push_back(gRuns.vela[i].startMs / gRuns.bare[i].startMs);
        order.push_back(i);
        std::printf("pair %zu: banner %.1f ms, bare window %.1f ms, ratio %.2f\n", i + 1,
                    gRuns.vela[i].startMs, gRuns.bare[i].startMs, ratios.back());
    }
    std::sort(order.begin(), order.end(), [](size_t a, size_t b) {
        return gRuns.vela[a].startMs + gRuns.bare[a].startMs < gRuns.vela[b].startMs + gRuns.bare[b].startMs;
    });
    order.resize((order.size() + 1) / 2);
    std::vector<double> calm, calmVela, calmBare;
    for (size_t i : order) {
        calm.push_back(ratios[i]);
        calmVela.push_back(gRuns.vela[i].startMs);
        calmBare.push_back(gRuns.bare[i].startMs);
    }
    const double ratio = Median(calm);
    const double low = Quantile(calm, 0.25), high = Quantile(calm, 0.75);
    const double velaRss = Median(Column(gRuns.vela, &ChildResult::rssKiB)) / 1024.0;
    const double bareRss = Median(Column(gRuns.bare, &ChildResult::rssKiB)) / 1024.0;
    const double velaCpu = Median(Column(gRuns.vela, &ChildResult::cpuMsPerS));
    const double bareCpu = Median(Column(gRuns.bare, &ChildResult::cpuMsPerS));
    const double signedRss = Median(Column(gRuns.signedIn, &ChildResult::rssKiB)) / 1024.0;
    const double signedCpu = Median(Column(gRuns.signedIn, &ChildResult::cpuMsPerS));
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;

    std::printf(
        "idle RSS (median of %d runs each): client %.1f MiB, bare window %.1f MiB, ratio %.2f (goal: <= "
        "1.5)\n",
        pairs, velaRss, bareRss, velaRss / bareRss);
    std::printf(
        "idle CPU, main window hidden (median): client %.2f ms/s, bare window %.2f ms/s (goal: client <= 1 "
        "ms/s)\n",
        velaCpu, bareCpu);
    std::printf(
        "signed in as %s, idle RSS (median of %d runs): client %.1f MiB, bare window %.1f MiB, ratio %.2f "
        "(not signed in: %.2f)\n",
        kLogin, pairs, signedRss, bareRss, signedRss / bareRss, velaRss / bareRss);
    std::printf(
        "signed in as %s, idle CPU, main window hidden (median): client %.2f ms/s, bare window %.2f ms/s "
        "(not signed in: %.2f ms/s)\n",
        kLogin, signedCpu, bareCpu, velaCpu);
    std::printf("start, all %d pairs: median ratio %.2f, middle half %.2f..%.2f\n", pairs, Median(ratios),
                Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    // Pairs that disagree this much were taken under a load that changed faster than a pair runs:
    // their median says more about the machine than about the program.
    if (high - low > kWidestStartSpread * ratio) {
        std::printf(
            "start to first frame: cannot measure: the least disturbed pairs' ratios spread %.2f..%.2f "
            "(middle half) around %.2f, wider than %.0f%% of it; load average %.2f %.2f %.2f\n",
            low, high, ratio, kWidestStartSpread * 100, load[0], load[1], load[2]);
        return 1;
    }
    std::printf(
        "start to first frame (median of the %zu least disturbed of %d pairs): banner %.1f ms, bare "
        "window %.1f ms, ratio %.2f (middle half %.2f..%.2f) (goal: <= 2)\n",
        calm.size(), pairs, Median(calmVela), Median(calmBare), ratio, low, high);
    return 0;
}
