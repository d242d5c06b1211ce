// Crash reports: a child process that faults leaves an "EDS: " record with the signal, the place
// and the stack in its log, and still ends by the signal's default action.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include "common/SystemInfo.h"
#include "support/PeerProcess.h"

extern char** environ;

namespace {

// Runs the helper to its end; its wait status.
int RunHelper(const char* mode) {
    const char* helper = std::getenv("VELA_CRASH_HELPER");
    if (!helper) return -1;
    char* argv[] = {const_cast<char*>(helper), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, helper, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The log lines of the helper, from every day file of its folder.
QStringList HelperLog(const std::filesystem::path& logs) {
    const QString folder = QString::fromStdString(logs.string()) + QStringLiteral("/core_crash_helper_") +
                           vela::ComputerName() + QLatin1Char('_') + QString::number(vela::LoginSessionId());
    QStringList lines;
    for (const QString& f : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile file(folder + QLatin1Char('/') + f);
        if (file.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    }
    return lines;
}

// The first "EDS: " record: its text field and continuation lines; the record's own fields.
QStringList CrashReport(const QStringList& lines, QStringList* fields) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(QLatin1Char('\t'));
        if (f.size() < 6 || f[4] != QLatin1String("EDS: ")) continue;
        *fields = f;
        QStringList report{f[5]};
        for (qsizetype j = i + 1;
             j < lines.size() && !lines[j].isEmpty() && !lines[j].contains(QLatin1Char('\t')) &&
             !lines[j].startsWith(QLatin1String(">>"));
             ++j)
            report << lines[j];
        return report;
    }
    return {};
}

TEST(CrashReport, AFaultLeavesAReportWithTheStackAndEndsTheProcessByItsSignal) {
    struct Case {
        const char* mode;
        int signal;
        const char* message;  // how the message line starts
        bool faultsInPlace;   // the first frame is the faulting function itself
        bool onMainThread;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV (invalid memory access) at address 0000000000000000", true, true},
        {"bus", SIGBUS, "SIGBUS (bus error) at address ", true, true},
#if defined(__x86_64__)
        {"fpe", SIGFPE, "SIGFPE (arithmetic error) at address ", true, true},
#endif
        {"ill", SIGILL, "SIGILL (illegal instruction) at address ", true, true},
        {"abort", SIGABRT, "SIGABRT (abort) sent by process ", false, true},
        {"worker-segv", SIGSEGV, "SIGSEGV (invalid memory access) at address 0000000000000000", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        vela::test::ScratchDir scratch("crash");
        ::setenv("VELA_LOG_DIR", scratch.path().c_str(), 1);
        const int status = RunHelper(c.mode);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const QStringList lines = HelperLog(scratch.path());
        EXPECT_EQ(lines.filter(QStringLiteral("\tBefore\tthe crash")).size(), 1);
        QStringList fields;
        const QStringList r = CrashReport(lines, &fields);
        ASSERT_GE(r.size(), 8) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(fields[2], c.onMainThread ? QStringLiteral("MainThread") : QStringLiteral("..."));
        EXPECT_EQ(fields[3], QStringLiteral("core_crash_helper"));
        // Line 1: the date and time in the locale's short date and long time format.
        const QLocale locale = QLocale::system();
        const QString format = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                               locale.timeFormat(QLocale::LongFormat).remove(QStringLiteral(" t"));
        const QString stamp = r[0].section(QLatin1Char(' '), 0, format.count(QLatin1Char(' ')));
        const QDateTime when = locale.toDateTime(stamp, format);
        ASSERT_TRUE(when.isValid()) << r[0].toStdString() << " / " << format.toStdString();
        EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTime())), 86400);
        EXPECT_EQ(r[1], QStringLiteral("core_crash_helper"));
        EXPECT_EQ(r[2], vela::ProgramFileVersion());
        EXPECT_THAT(r[3].toStdString(), ::testing::MatchesRegex("MainThredId=\\$[0-9A-F]{8}"));
        EXPECT_THAT(r[4].toStdString(), ::testing::MatchesRegex("CurrentThredId=\\$[0-9A-F]{8}"));
        EXPECT_EQ(r[3].mid(13) == r[4].mid(16), c.onMainThread);
        EXPECT_TRUE(r[5].startsWith(QString::fromLatin1(c.message))) << r[5].toStdString();
        EXPECT_THAT(r[6].toStdString(), ::testing::MatchesRegex("Address=[0-9A-F]{16}"));
        const QStringList frames = r.mid(7);
        // An optimised build may name a function's split-off part after it ("CrashHelperFault.cold",
        // ".part.0", ".isra.0", ".constprop.0").
        const QRegularExpression fault(QStringLiteral("^CrashHelperFault(\\.[a-z]+(\\.\\d+)?)* \\+ "));
        if (c.faultsInPlace) {
            EXPECT_TRUE(fault.match(frames[0]).hasMatch()) << frames[0].toStdString();
        }
        const QRegularExpression frame(QStringLiteral("^(\\S+ \\+ \\d+|\\S+ \\+ 0x[0-9A-F]+|\\?\\?\\?)$"));
        int named = 0;
        for (const QString& f : frames) {
            EXPECT_TRUE(frame.match(f).hasMatch()) << f.toStdString();
            if (fault.match(f).hasMatch()) ++named;
        }
        EXPECT_EQ(named, 1) << r.join(QLatin1Char('\n')).toStdString();
        if (c.onMainThread) {
            EXPECT_EQ(
                frames.filter(QRegularExpression(QStringLiteral("^main(\\.[a-z]+(\\.\\d+)?)* \\+ \\d+$")))
                    .size(),
                1)
                << r.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A worker thread that overflows its stack is reported too once it prepared its own signal stack, as
// every thread we start does; without one the kernel cannot run the handler and the process dies
// without a word. (The address sanitizer's own per-thread stacks are turned off for the helper, so that
// the run shows what a release build does.)
TEST(CrashReport, AStackOverflowInAWorkerIsReportedWhenItsThreadPreparedItsSignalStack) {
    const char* saved = std::getenv("ASAN_OPTIONS");
    const std::string restore = saved ? saved : "";
    ::setenv("ASAN_OPTIONS",
             (restore.empty() ? std::string() : restore + ":").append("use_sigaltstack=0").c_str(), 1);
    struct Case {
        const char* mode;
        bool reported;
    } cases[] = {{"worker-overflow", true}, {"worker-overflow-unprepared", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        vela::test::ScratchDir scratch("crash");
        ::setenv("VELA_LOG_DIR", scratch.path().c_str(), 1);
        const int status = RunHelper(c.mode);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        const QStringList lines = HelperLog(scratch.path());
        EXPECT_EQ(lines.filter(QStringLiteral("\tBefore\tthe crash")).size(), 1);
        QStringList fields;
        const QStringList r = CrashReport(lines, &fields);
        if (!c.reported) {
            EXPECT_TRUE(r.isEmpty()) << r.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        ASSERT_GE(r.size(), 8) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(fields[2], QStringLiteral("..."));
        EXPECT_NE(r[3].mid(13), r[4].mid(16)) << "not the main thread";
        EXPECT_TRUE(r[5].startsWith(QStringLiteral("SIGSEGV (invalid memory access) at address ")))
            << r[5].toStdString();
        // (a recursive function may be named by its local alias: "CrashHelperRecurse.localalias + 11")
        EXPECT_TRUE(r[7].startsWith(QStringLiteral("CrashHelperRecurse"))) << r[7].toStdString();
    }
    if (saved)
        ::setenv("ASAN_OPTIONS", restore.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
}

// The report's first line is the user's short date and long time, in the user's language, even
// though it is written where the locale cannot be asked.
TEST(CrashReport, TheDateLineFollowsTheUsersLocale) {
    const char* saved = std::getenv("LC_ALL");
    const std::string restore = saved ? saved : "";
    for (const char* name : {"C", "ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(name);
        vela::test::ScratchDir scratch("crashlocale");
        ::setenv("VELA_LOG_DIR", scratch.path().c_str(), 1);
        ::setenv("LC_ALL", name, 1);
        const int status = RunHelper("abort");
        ASSERT_TRUE(WIFSIGNALED(status));
        QStringList fields;
        const QStringList r = CrashReport(HelperLog(scratch.path()), &fields);
        ASSERT_FALSE(r.isEmpty());
        const QLocale locale(QString::fromLatin1(name).section(QLatin1Char('.'), 0, 0));
        QString format = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.timeFormat(QLocale::LongFormat);
        // The time zone's name is not something a parser takes back; the rest must match exactly.
        const qsizetype zone = format.indexOf(QLatin1Char('t'));
        QString stamp = r[0];
        if (zone >= 0) {
            const QString zoneName = QDateTime::currentDateTime().timeZoneAbbreviation();
            format.remove(zone, 1);
            stamp.replace(zoneName, QString());
        }
        QDateTime when = locale.toDateTime(stamp.trimmed(), format.trimmed());
        ASSERT_TRUE(when.isValid()) << r[0].toStdString() << " / " << format.toStdString();
        EXPECT_EQ(locale.toString(when, format.trimmed()), stamp.trimmed());
        if (when.date().year() < 2000) when = when.addYears(100);  // a two-digit year reads as 19yy
        EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTime())), 86400);
    }
    if (saved)
        ::setenv("LC_ALL", restore.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

}  // namespace
