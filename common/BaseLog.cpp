// The log writer: daily files in a per-process folder under the machine-wide logs folder, each
// write an open-append-close under an in-process lock and a cross-process flock.
//
// The per-process folder belongs to the user alone (mode 0700) and is opened once, relative to a
// checked descriptor of the logs folder; the day files are opened relative to it. Its flock is the
// cross-process lock: it guards exactly the files inside, and no other user can open the folder
// to hold it. A write waits for the lock a bounded time and then appends without it (a single
// O_APPEND write is not interleaved with other appends); after such a time-out it does not wait
// again until the lock has been had once more, so a stuck holder slows nobody down.
#include "common/BaseLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <shared_mutex>
#include <thread>

#include "common/CheckedOpen.h"
#include "common/LocalFolders.h"
#include "common/LockFile.h"
#include "common/SystemInfo.h"
#include "common/WriteAll.h"

namespace vela {

std::atomic<bool> WriteExceptionInLog{true};

namespace {

constexpr int kMaxPendingLines = 10000;  // what is kept while the day's file cannot be written
const char kHostPrefix[] = "_com.brevik.baselog.host_";

// The one writer, swapped only under the unique life lock; readers load it under the shared lock.
std::atomic<TLog*> gLogThread{nullptr};
// Holds either -1 or the descriptor last stored; it is exchanged atomically so a signal handler
// can read it without locks.
std::atomic<int> gCrashFd{-1};
// Indentation shared by all threads; changed only by WriteLog's step.
std::atomic<int> aSteps{0};
std::atomic<bool> gHost{false};
// Per-thread re-entry flag: WriteLog returns at once while it is set, so a line raised during a
// write cannot recurse into the writer.
thread_local bool tInsideWriter = false;

// Process-wide state reached from other threads and from late destructors: never destroyed.
struct LogGlobals {
    std::shared_mutex life;  // writers share it; StartLog/StopLog take it alone
    std::mutex clockLock;
    LogClock clock;
    QString logFileName;
    // Process-local name registration: the host's name and the published log name.
    std::set<QString> registeredNames;
    QByteArray dataClass;  // the 261-byte published log name
    LogLimits limits;
};

LogGlobals& G() {
    static LogGlobals* g = new LogGlobals;
    return *g;
}

// The clock is read under clockLock so SetLogClock from another thread cannot swap it mid-call; an
// empty clock means system time.
QDateTime Now() {
    std::lock_guard lk(G().clockLock);
    return G().clock ? G().clock() : QDateTime::currentDateTime();
}

// Upper-case and zero-padded, never truncated: Hex(255, 6) gives "0000FF" and Hex(0x1234567, 6)
// gives "1234567".
QString Hex(std::uint64_t value, int digits) {
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

struct InsideWriter {
    InsideWriter() { tInsideWriter = true; }
    ~InsideWriter() { tInsideWriter = false; }
};

// Counters use the steady clock, so neither wall-clock changes nor SetLogClock affect measured
// times.
std::int64_t TickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// For pid 4660 this is the prefix followed by "001234".
QString HostRegistrationName() {
    return QLatin1String(kHostPrefix) + Hex(::getpid(), 6);
}

// Named from Now(), so a test clock also decides which day file is written.
QString DayFileName(const QDateTime& when) {
    return when.date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

// The folder `name` of this user's inside `parent`, or -1.
int OpenWriterFolder(const QString& parent, const QString& name) {
    // The parent is checked and then closed; the child descriptor stays usable without it.
    const int parentFd = OpenTrustedFolder(parent);
    if (parentFd < 0) return -1;
    const int fd = OpenOwnFolderAt(parentFd, name);
    ::close(parentFd);
    return fd;
}

}  // namespace

bool IsInsideLogWriter() {
    return tInsideWriter;
}

int CrashLogDescriptor() {
    return gCrashFd.load();
}

void SetLogClock(LogClock clock) {
    std::lock_guard lk(G().clockLock);
    G().clock = std::move(clock);
}

void SetLogLimits(const LogLimits& limits) {
    std::lock_guard lk(G().clockLock);
    G().limits = limits;
}

LogLimits CurrentLogLimits() {
    std::lock_guard lk(G().clockLock);
    return G().limits;
}

// ---- TLog ------------------------------------------------------------------------------------

TLog::TLog(const QString& folder, bool host, const QString& modulePath, bool newFile, bool writeHeader)
    : aLogFilePath_(WithTrailingSlash(folder)),
      aNewFile(newFile),
      aWriteHeader(writeHeader),
      Host(host),
      ModulePath(modulePath),
      Module(QFileInfo(modulePath).completeBaseName()) {
    // If both folders fail, FolderFd stays -1 and every Flush tries to open it again.
    OpenFolder();
    // newFile drops today's existing file, but only once the folder is open.
    if (aNewFile && FolderFd >= 0) ::unlinkat(FolderFd, QFile::encodeName(DayFileName(Now())).constData(), 0);
    // Banners are only queued here; the first Flush writes them. The host puts an empty line first
    // to separate this run from an earlier one in the same day file.
    if (aWriteHeader) {
        if (Host) {
            _LogContentCashe.append(QString());
            _LogContentCashe.append(Banner(">>LOG_STARTED------[", nullptr));
        } else {
            _LogContentCashe.append(Banner(nullptr, ">>Module loaded----["));
        }
    }
}

TLog::~TLog() {
    std::lock_guard lk(CS);
    Flush();
    // Set before the closing lines, so each later WriteToLog flushes again.
    Terminated = true;
    for (const auto& counter : CountersList)
        WriteToLog(FormatLine(QStringLiteral("UnStopped counter"), counter.first));
    CountersList.clear();
    if (aWriteHeader)
        WriteToLog(Host ? Banner(">>LOG_STOPPED------[", nullptr) : Banner(nullptr, ">>Module unloaded--["));
    Flush();
    // Only a host writer publishes a crash descriptor, so only it closes one.
    if (Host && !CrashDay.isEmpty())
        if (const int old = gCrashFd.exchange(-1); old >= 0) ::close(old);
    if (FolderFd >= 0) ::close(FolderFd);
}

bool TLog::OpenFolder() {
    // Dropping the trailing "/" lets QFileInfo split ".../LOGs/app_PC_3/" into the parent
    // ".../LOGs" and the name "app_PC_3".
    const QFileInfo wanted(aLogFilePath_.chopped(1));
    const QString name = wanted.fileName();
    FolderFd = OpenWriterFolder(wanted.absolutePath(), name);
    if (FolderFd >= 0) return true;
    // Not ours, not a folder, or in a place others control: the user's own logs folder instead.
    const QString own = PrivateLogsFolder();
    FolderFd = OpenWriterFolder(own, name);
    if (FolderFd < 0) return false;
    aLogFilePath_ = own + name + QLatin1Char('/');
    return true;
}

void TLog::KeepCrashDescriptor(int dayFd, const QString& day) {
    // Renewed with the day, and when the file was removed or replaced since it was taken.
    struct stat kept {};
    struct stat current {};
    const int crashFd = gCrashFd.load();
    // The duplicate is kept while it names the same day and still refers to the same inode and
    // device as the file just opened.
    if (day == CrashDay && crashFd >= 0 && ::fstat(crashFd, &kept) == 0 && ::fstat(dayFd, &current) == 0 &&
        kept.st_ino == current.st_ino && kept.st_dev == current.st_dev)
        return;
    // If the duplicate fails, -1 is published and CrashLogDescriptor reports none.
    const int copy = ::fcntl(dayFd, F_DUPFD_CLOEXEC, 0);
    // The new value is published before the old descriptor is closed.
    if (const int old = gCrashFd.exchange(copy); old >= 0) ::close(old);
    CrashDay = day;
}

bool TLog::LockFolder() {
    // First a non-blocking try; any success clears LockStuck.
    if (FlockRetrying(FolderFd, LOCK_EX | LOCK_NB) == 0) {
        LockStuck = false;
        return true;
    }
    // Errors other than contention, or an earlier time-out, return false at once, and Flush then
    // appends without the lock.
    if (errno != EWOULDBLOCK || LockStuck) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    // Pauses grow 1, 2, 4, 8, 16 ms and then stay at 20 ms, so the one-second wait makes about
    // fifty attempts.
    auto pause = std::chrono::milliseconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
        if (FlockRetrying(FolderFd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) return false;
    }
    LockStuck = true;
    return false;
}

QString TLog::Banner(const char* hostHead, const char* moduleHead) const {
    const QString dashes(64, QLatin1Char('-'));
    // The host banner carries the locale's long date and time; a module banner carries ModulePath.
    // Both end with "]" and 64 dashes.
    if (hostHead) {
        const QDateTime now = Now();
        const QLocale locale = QLocale::system();
        return QLatin1String(hostHead) + locale.toString(now.date(), QLocale::LongFormat) +
               locale.toString(now.time(), QLocale::LongFormat) + QLatin1Char(']') + dashes;
    }
    return QLatin1String(moduleHead) + ModulePath + QLatin1Char(']') + dashes;
}

QString TLog::FileNameFor(const QDateTime& when) const {
    return aLogFilePath_ + DayFileName(when);
}

QString TLog::FormatLine(const QString& section, const QString& text) {
    const QDateTime now = Now();
    // Only the day of the month is stamped, since each file already covers one day.
    const QString stamp = now.toString(QStringLiteral("dd hh:mm:ss:zzz"));
    const std::uint64_t tid = CurrentThreadId();
    // Clamped to zero, so excess unindenting never gives a negative tab count.
    const int steps = std::max(0, aSteps.load());
    const QChar tab(QLatin1Char('\t'));
    return stamp + tab + Hex(tid, 6) + tab + GetThreadClassName(tid) + tab + Module + tab +
           QString(steps, tab) + section + tab + text;
}

void TLog::WriteToLog(const QString& line) {
    std::lock_guard lk(CS);
    if (WriteInLog == 0) {
        QString l = line;
        // With Space > 0 every CRLF inside the text is followed by the same tabs, so continuation
        // lines stay indented.
        if (Space > 0) {
            const QString tabs(Space, QLatin1Char('\t'));
            l.replace(QStringLiteral("\r\n"), QStringLiteral("\r\n") + tabs);
            l.prepend(tabs);
        }
        _LogContentCashe.append(l);
        // Each line is flushed at once; if it cannot be written, it stays queued with the rest.
        Flush();
    }
    if (Terminated) Flush();
}

int TLog::PendingLines() {
    std::lock_guard lk(CS);
    return static_cast<int>(_LogContentCashe.size());
}

void TLog::Flush() {
    // CS is recursive because WriteToLog already holds it when it calls Flush.
    std::lock_guard lk(CS);
    if (_LogContentCashe.isEmpty()) return;
    if (FolderFd < 0) OpenFolder();
    // Without the lock the batch is still appended; one O_APPEND write is not interleaved.
    const bool locked = FolderFd >= 0 && LockFolder();
    QByteArray bytes;
    for (const QString& l : std::as_const(_LogContentCashe)) {
        bytes += l.toUtf8();
        bytes += "\r\n";
    }
    if (AppendToDayFile(bytes)) {
        _LogContentCashe.clear();
    } else if (_LogContentCashe.size() > kMaxPendingLines) {
        _LogContentCashe.erase(_LogContentCashe.begin(),
                               _LogContentCashe.begin() + (_LogContentCashe.size() - kMaxPendingLines));
    }
    if (locked) FlockRetrying(FolderFd, LOCK_UN);
}

bool TLog::AppendToDayFile(const QByteArray& bytes) {
    if (FolderFd < 0) return false;
    // Never through a symlink, never into a FIFO or device, never into another user's file.
    const QString day = DayFileName(Now());
    // The batch size goes along so the day file can be set aside before it would pass the limit.
    const int fd = OpenDayFile(day, bytes.size());
    if (fd < 0) return false;
    // Checked after every open, so the crash descriptor follows day changes and replaced files.
    if (Host) KeepCrashDescriptor(fd, day);
    const bool ok = WriteAll(fd, bytes);
    ::close(fd);
    return ok;
}

int TLog::OpenDayFile(const QString& day, std::int64_t adding) {
    const int fd = OpenOwnFileAt(FolderFd, day, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    const LogLimits limits = CurrentLogLimits();
    // If fstat fails, the descriptor is used without any size check.
    if (::fstat(fd, &st) != 0) return fd;
    if (st.st_size == 0) KeepFolderWithinLimit(day);  // a new day file: the older ones may have to go
    // A new file takes any batch, even one bigger than the limit. With a 20 MiB limit (20971520),
    // a 20971000-byte file plus 600 bytes is set aside.
    if (st.st_size == 0 || st.st_size + adding <= limits.FileBytes) return fd;
    ::close(fd);
    // Set aside under the first free number ("2026-03-10.1.log"), and a new file begun.
    const QByteArray from = QFile::encodeName(day);
    const QString stem = day.chopped(4);
    for (int n = 1; n < 100000; ++n) {
        const QByteArray to =
            QFile::encodeName(stem + QLatin1Char('.') + QString::number(n) + QStringLiteral(".log"));
        struct stat taken {};
        // Numbers already taken are skipped; symlinks count as taken because they are not
        // followed. Any error other than ENOENT stops the search.
        if (::fstatat(FolderFd, to.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (errno != ENOENT) break;
        // If the rename fails, the same file is reopened below and appended to.
        if (::renameat(FolderFd, from.constData(), FolderFd, to.constData()) != 0) break;
        // The set-aside file now counts as an older file, so the folder is trimmed again.
        KeepFolderWithinLimit(day);
        break;
    }
    return OpenOwnFileAt(FolderFd, day, O_WRONLY | O_APPEND | O_CREAT, 0600);
}

void TLog::KeepFolderWithinLimit(const QString& current) {
    // A separate descriptor is needed because closedir closes the one fdopendir took, and FolderFd
    // must stay open.
    const int dirFd = ::openat(FolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    struct Entry {
        QByteArray name;
        std::int64_t size;
        std::int64_t mtimeNs;
    };
    std::vector<Entry> files;
    std::int64_t total = 0;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(FolderFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // The total counts every regular file, including today's file and non-.log files, but only
        // other .log files may be deleted.
        total += st.st_size;
        if (QFile::decodeName(e->d_name) == current || !QByteArray(e->d_name).endsWith(".log")) continue;
        // The modification time is taken in nanoseconds, so files written within the same second
        // still sort apart.
        files.push_back({e->d_name, st.st_size, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    // Oldest first: by the time of the last line, then by name ("2026-03-10.1.log" before ".2.log").
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.name < b.name;
    });
    const std::int64_t limit = CurrentLogLimits().FolderBytes;
    for (const Entry& f : files) {
        // With a 200 MiB limit and 230 MiB in total, the oldest files go until 200 MiB or less
        // remain; if only protected files are left, the total may stay above the limit.
        if (total <= limit) break;
        // A failed unlink leaves the total unchanged, so deletion moves on to the next file.
        if (::unlinkat(FolderFd, f.name.constData(), 0) == 0) total -= f.size;
    }
}

void TLog::RegisterThread(std::uint64_t threadId, const QString& className, const QString& displayName) {
    std::lock_guard lk(CS);
    // A repeated thread id is ignored and keeps its first name.
    for (const auto& t : ThList)
        if (t.first == threadId) return;
    ThList.emplace_back(threadId, displayName);
    WriteToLog(FormatLine(QStringLiteral("Thread create"), QStringLiteral("ThreadId=") + Hex(threadId, 6) +
                                                               QStringLiteral(" ClassName=") + className));
}

QString TLog::GetThreadClassName(std::uint64_t threadId) {
    std::lock_guard lk(CS);
    // Returns the display name that was registered, or "..." for threads that never registered.
    for (const auto& t : ThList)
        if (t.first == threadId) return t.second;
    return QStringLiteral("...");
}

void TLog::StartCounter(const QString& name) {
    std::lock_guard lk(CS);
    // Starting a running counter again keeps its original start time.
    if (CountersList.count(name)) return;
    CountersList[name] = TickMs();
    WriteToLog(FormatLine(QStringLiteral(">>> Start counter"), name));
}

void TLog::StopCounter(const QString& name) {
    std::lock_guard lk(CS);
    auto it = CountersList.find(name);
    if (it == CountersList.end()) return;
    const std::int64_t elapsed = TickMs() - it->second;
    CountersList.erase(it);
    WriteToLog(FormatLine(QStringLiteral("<<< Stop counter"),
                          name + QStringLiteral("= ") + QString::number(elapsed) + QStringLiteral("ms.")));
}

void TLog::TimeStampCounter(const QString& name, const QString& message) {
    std::lock_guard lk(CS);
    auto it = CountersList.find(name);
    if (it == CountersList.end()) return;
    const std::int64_t elapsed = TickMs() - it->second;
    WriteToLog(FormatLine(QStringLiteral("<<< TimeStamp counter [") + message + QLatin1Char(']'),
                          name + QStringLiteral("= ") + QString::number(elapsed) + QStringLiteral("ms.")));
}

std::int64_t TLog::GetCounter(const QString& name) {
    std::lock_guard lk(CS);
    auto it = CountersList.find(name);
    // A counter that is not running reads 0.
    return it == CountersList.end() ? 0 : TickMs() - it->second;
}

// ---- free functions --------------------------------------------------------------------------

QString PrivateLogsFolder() {
    const QString own = GetLocalAppDataFolder() + QStringLiteral("DuZezirevuz/LOGs/");
    EnsurePrivateFolder(own);
    return own;
}

QString LogsFolder() {
    const QString over = qEnvironmentVariable("VELA_LOG_DIR");
    if (!over.isEmpty()) {
        // When the override folder cannot be used, the private folder is taken rather than the
        // machine folder.
        if (EnsureSharedFolder(over)) return WithTrailingSlash(over);
    } else if (const QString machine = MachineDataFolder(); !machine.isEmpty()) {
        const QString logs = machine + QStringLiteral("LOGs");
        if (EnsureSharedFolder(logs)) return WithTrailingSlash(logs);
    }
    // No usable machine-wide folder: the user's own data folder.
    return PrivateLogsFolder();
}

QString LogFileName() {
    std::shared_lock lk(G().life);
    return G().logFileName;
}

TLog* LogThread() {
    return gLogThread.load();
}

bool IsLogHost() {
    return gHost.load();
}

bool IsLogStarted() {
    return gLogThread.load() != nullptr;
}

void StartLog(LogMode mode) {
    InsideWriter inside;
    std::unique_lock lk(G().life);
    // A second StartLog before StopLog does nothing.
    if (gLogThread.load() || gHost.load()) return;
    LogGlobals& g = G();
    // For example "_PC1_3.log" for computer PC1 in session 3.
    const QString suffix = QLatin1Char('_') + ComputerName() + QLatin1Char('_') +
                           QString::number(LoginSessionId()) + QStringLiteral(".log");
    QString name;
    const QString hostName = HostRegistrationName();
    const bool host = !g.registeredNames.count(hostName);
    if (host) {
        g.registeredNames.insert(hostName);
        name = LogsFolder() + ModuleName() + suffix;
        // At most 260 bytes, padded with NULs to 261, so the record always ends in a NUL. A
        // 300-byte path keeps its first 260 bytes.
        QByteArray rec = name.toLocal8Bit().left(260);
        rec.resize(261, '\0');
        g.dataClass = rec;
        g.registeredNames.insert(QStringLiteral("_com.brevik.baselog.dataclass"));
    } else if (!g.dataClass.isEmpty()) {
        // fromLocal8Bit reads up to the first NUL of the record.
        name = QString::fromLocal8Bit(g.dataClass.constData());
    } else {
        const QFileInfo exe(ExecutablePath());
        name = exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + suffix;
    }
    gHost = host;
    g.logFileName = name;
    // NameOnly stops after publishing the name, so gLogThread stays null.
    if (mode == LogMode::NameOnly) return;
    // ".../LOGs/app_PC1_3.log" gives the folder ".../LOGs/app_PC1_3".
    const QString folder = name.left(name.size() - 4);
    auto* log = new TLog(folder, host, ExecutablePath());
    // A different path means TLog fell back to the private logs folder.
    if (log->aLogFilePath() != WithTrailingSlash(folder)) {
        // The writer had to move to the private logs folder: publish where the files really are.
        g.logFileName = log->aLogFilePath().chopped(1) + QStringLiteral(".log");
        if (host) {
            QByteArray rec = g.logFileName.toLocal8Bit().left(260);
            rec.resize(261, '\0');
            g.dataClass = rec;
        }
    }
    gLogThread = log;
    // The main thread is registered only when StartLog itself runs on it.
    if (IsMainThread())
        log->RegisterThread(MainThreadId(), QStringLiteral("MainThread"), QStringLiteral("MainThread"));
}

void StopLog() {
    // Written before InsideWriter is set and before the unique lock is taken. Either would stop
    // this line: the flag makes WriteLog return, and WriteLog's shared lock would wait on the
    // unique one.
    WriteLog(QStringLiteral("LogThread"), QStringLiteral("Terminate"));
    InsideWriter inside;
    std::unique_lock lk(G().life);
    // Detached and deleted under the unique lock, so no writer holding the shared lock can still
    // be using it.
    TLog* log = gLogThread.exchange(nullptr);
    delete log;
    if (gHost.exchange(false)) {
        G().registeredNames.erase(HostRegistrationName());
        G().registeredNames.erase(QStringLiteral("_com.brevik.baselog.dataclass"));
        G().dataClass.clear();
    }
    aSteps = 0;
}

void WriteLog(const QString& section, const QString& text, int step) {
    if (tInsideWriter) return;  // e.g. an exception report raised while a line is being written
    InsideWriter inside;
    std::shared_lock lk(G().life);
    TLog* log = gLogThread.load();
    if (!log) return;
    try {
        // A negative step unindents before the line and a positive one indents after it. From 2,
        // step -1 writes at one tab.
        if (step < 0) aSteps += step;
        log->WriteToLog(log->FormatLine(section, text));
        if (step > 0) aSteps += step;
    } catch (...) {
        // The log must never take its caller down.
    }
}

void RegisterCurrentThread(const QString& className, const QString& displayName) {
    InsideWriter inside;
    std::shared_lock lk(G().life);
    if (TLog* log = gLogThread.load()) log->RegisterThread(CurrentThreadId(), className, displayName);
}

void CurrentProcesssAndThreadInfo() {
    WriteLog(QStringLiteral("CurrentProcessId"), Hex(static_cast<std::uint64_t>(::getpid()), 8));
    WriteLog(QStringLiteral("CurrentThreadId"), Hex(CurrentThreadId(), 8));
}

}  // namespace vela
