// BaseLog: the shared diagnostic log writer. One text file per day, tab-separated lines
// (time, thread id, thread name, module, indented section, text), appended under a
// cross-process lock of the user's own. A day file that reaches its size limit is set aside
// ("yyyy-MM-dd.1.log", ".2.log", ...) and begun anew, and the oldest files of the writer folder go
// once all of them together pass the folder's limit, so that no amount of logging fills the disk. Any thread
// may write; the writer runs no thread of its own and never waits long for the lock.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vela {

// Writes one line. Does nothing before StartLog and after StopLog. Step < 0 unindents before
// the line, Step > 0 indents after it (one tab per step). Never throws: lines that cannot be
// written stay queued for the next write.
void WriteLog(const QString& section, const QString& text, int step = 0);

// What the session controller and the user interface call.
inline void _Log(const QString& section, const QString& text) {
    WriteLog(section, text, 0);
}

// Started first and stopped last by the program (see client/core/ProcessLifetime.h).
// NameOnly is the installer's reduced form: the log name is computed and published, but no
// writer is created, so WriteLog writes nothing.
enum class LogMode { Write, NameOnly };
void StartLog(LogMode mode = LogMode::Write);
void StopLog();
bool IsLogHost();
bool IsLogStarted();
// Two lines: "CurrentProcessId" and "CurrentThreadId", each with the id in hexadecimal.
void CurrentProcesssAndThreadInfo();

// The process's log name as published by the host: logs folder + module + "_" + computer + "_"
// + session id + ".log". The daily files go into the folder of the same name without ".log".
QString LogFileName();
// The machine-wide logs folder ($VELA_LOG_DIR overrides it), with a trailing "/"; the user's
// private logs folder when that cannot be used safely.
QString LogsFolder();
// The user's own logs folder (in the local data folder), with a trailing "/".
QString PrivateLogsFolder();

// True on a thread that is inside the writer right now (the exception trace skips reports then).
bool IsInsideLogWriter();

// A descriptor of the host writer's current day file (opened for appending), kept open for a
// report that cannot open files itself: one written from a signal handler. -1 before the first
// line is written and after StopLog. Moves to the next day's file with the first line of that day.
// Safe to read from a signal handler.
int CrashLogDescriptor();

// Whether exception reports are written; true from the start.
extern std::atomic<bool> WriteExceptionInLog;

// Registers the calling thread's display name; it shows in the thread field of its lines.
void RegisterCurrentThread(const QString& className, const QString& displayName);

// The clock that stamps lines and names the daily files; tests set a fixed one. Null restores
// the system clock.
using LogClock = std::function<QDateTime()>;
void SetLogClock(LogClock clock);

// The size limits of the logs: one day file, and all files of one writer folder together.
struct LogLimits {
    std::int64_t FileBytes = 20ll << 20;
    std::int64_t FolderBytes = 200ll << 20;
};
// Tests set small ones; the default ones otherwise.
void SetLogLimits(const LogLimits& limits);
LogLimits CurrentLogLimits();

class TLog {
public:
    // folder: where the daily files go. It must be a real folder of this user's inside a folder
    // that only this user or the administrator controls; otherwise the folder of the same name in
    // the private logs folder is used (see aLogFilePath). host: the writer of the process's log
    // owner (its banners are LOG_STARTED/LOG_STOPPED; otherwise Module loaded/unloaded with
    // modulePath).
    TLog(const QString& folder, bool host, const QString& modulePath, bool newFile = false,
         bool writeHeader = true);
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    void WriteToLog(const QString& line);
    // Builds a full line of this module from a section and text at the current indentation.
    QString FormatLine(const QString& section, const QString& text);

    void RegisterThread(std::uint64_t threadId, const QString& className, const QString& displayName);
    QString GetThreadClassName(std::uint64_t threadId);

    void StartCounter(const QString& name);
    void StopCounter(const QString& name);
    void TimeStampCounter(const QString& name, const QString& message);
    std::int64_t GetCounter(const QString& name);

    // The day file a line stamped at `when` goes to.
    QString FileNameFor(const QDateTime& when) const;
    // The folder the daily files go to, with a trailing "/".
    const QString& aLogFilePath() const { return aLogFilePath_; }
    int PendingLines();

    // How long a write waits for another process of this user to finish its own.
    static constexpr int kLockWaitMs = 1000;

private:
    void Flush();
    bool OpenFolder();
    bool LockFolder();
    void KeepCrashDescriptor(int dayFd, const QString& day);
    bool AppendToDayFile(const QByteArray& bytes);
    int OpenDayFile(const QString& day, std::int64_t adding);  // set aside first when it would grow too big
    void KeepFolderWithinLimit(const QString& current);
    QString Banner(const char* hostHead, const char* moduleHead) const;

    QString aLogFilePath_;
    QStringList _LogContentCashe;
    std::recursive_mutex CS;
    int FolderFd = -1;       // the writer folder; its flock is the cross-process log lock
    bool LockStuck = false;  // the last wait for the lock ran out: do not wait again until it is had
    QString CrashDay;        // the day file CrashLogDescriptor() refers to (host writer only)
    std::vector<std::pair<std::uint64_t, QString>> ThList;
    std::map<QString, std::int64_t> CountersList;
    int Space = 0;
    bool aNewFile = false;
    bool aWriteHeader = true;
    int WriteInLog = 0;
    bool Terminated = false;
    bool Host = true;
    QString ModulePath;
    QString Module;
};

// The process's writer, or null before StartLog and after StopLog.
TLog* LogThread();

}  // namespace vela
