// The exception trace: the start-up records, and one "EDS: " report with thread ids, message,
// address and a symbolised stack for every exception thrown — caught, on a worker thread, or
// thrown inside a shared library.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <stdexcept>
#include <thread>
#include <vector>

#include "client/core/ExceptionTrace.h"
#include "common/BaseLog.h"
#include "common/SystemInfo.h"
#include "support/PeerProcess.h"

namespace {

// Formats a value as upper-case hex, left-padded with zeros to eight digits: 0x1a2b gives
// "00001A2B". A value with more than eight digits is kept whole, because rightJustified is not
// asked to truncate.
QString Hex8(std::uint64_t v) {
    return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Marked noinline so the function keeps its own stack frame. The worker test expects this name in
// the first symbolised frame.
[[gnu::noinline]] void ThrowFromWorker() {
    throw std::runtime_error("connection refused: 5222");
}

class ExceptionTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELA_LOG_DIR", scratch_.path().c_str(), 1);
        vela::StartLog();
        vela::core::StartExceptionTrace();
    }
    void TearDown() override {
        vela::core::StopExceptionTrace();
        vela::StopLog();
        // WriteExceptionInLog is a global flag. It is set back to true here because one test
        // switches it off and would otherwise silence every later test.
        vela::WriteExceptionInLog = true;
    }
    // Everything logged so far, as lines.
    QStringList LogLines() {
        // Both are stopped before reading so every record is written out. TearDown then calls both
        // stops a second time.
        vela::core::StopExceptionTrace();
        vela::StopLog();
        QStringList lines;
        // Drops the last four characters of the log file's name to get the folder. Every file in
        // that folder is read, in the order entryList returns them.
        const QString folder = vela::LogFileName().chopped(4);
        for (const QString& f : QDir(folder).entryList(QDir::Files)) {
            QFile file(folder + QLatin1Char('/') + f);
            if (file.open(QIODevice::ReadOnly))
                lines += QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        }
        return lines;
    }
    // Each report: its first line's text field followed by its continuation lines.
    static std::vector<QStringList> Reports(const QStringList& lines) {
        std::vector<QStringList> reports;
        for (int i = 0; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(QLatin1Char('\t'));
            // A line is a report only if it has at least six tab-separated fields and field 4 is
            // exactly "EDS: ". Field 5 becomes the report's first item, r[0].
            if (fields.size() < 6 || fields[4] != QLatin1String("EDS: ")) continue;
            QStringList r{fields[5]};
            // Continuation lines are collected until a line with a tab, a line starting with ">>",
            // an empty line, or the end of the log. With the worker test's layout, r[1..6] are
            // module, version, both thread ids, message and address, and r[7] onward is the stack.
            for (int j = i + 1; j < lines.size() && !lines[j].contains(QLatin1Char('\t')) &&
                                !lines[j].startsWith(QLatin1String(">>")) && !lines[j].isEmpty();
                 ++j)
                r << lines[j];
            reports.push_back(r);
        }
        return reports;
    }
    vela::test::ScratchDir scratch_{"exctrace"};
};

TEST_F(ExceptionTraceTest, StartUpRecordsComeInOrder) {
    QStringList records;
    for (const QString& l : LogLines()) {
        const QStringList f = l.split(QLatin1Char('\t'));
        // Each record becomes "name=value" from fields 4 and 5. Lines with fewer fields are
        // skipped.
        if (f.size() >= 6) records << f[4] + QLatin1Char('=') + f[5];
    }
    const QString version = vela::ProgramFileVersion();
    const QStringList expected = {
        QStringLiteral("Computer=") + vela::ComputerName(),
        QStringLiteral("User=") + vela::UserName(),
        QStringLiteral("Filename=") + vela::ExecutablePath(),
        QStringLiteral("Version=") + version,
        QStringLiteral("CurrentProcessId=") + Hex8(vela::MainThreadId()),
        QStringLiteral("CurrentThreadId=") + Hex8(vela::CurrentThreadId()),
        QStringLiteral("ModuleName=") + vela::ExecutableFileName(),
        QStringLiteral("Version=") + version,
        QStringLiteral("LOG=Запущен"),
        QStringLiteral("EDS=Активация"),
        QStringLiteral("EDS=Активация завершена"),
    };
    // After the main thread's registration line.
    ASSERT_GE(records.size(), expected.size() + 1);
    // "Version=" is expected twice, once after Filename and once after ModuleName, and both use
    // the same program version.
    EXPECT_EQ(records.mid(1, expected.size()), expected);
}

TEST_F(ExceptionTraceTest, ACaughtExceptionOnAWorkerThreadLeavesOneReport) {
    std::uint64_t worker = 0;
    std::thread([&] {
        worker = vela::CurrentThreadId();
        try {
            ThrowFromWorker();
        } catch (const std::exception&) {
        }
    }).join();
    const auto reports = Reports(LogLines());
    ASSERT_EQ(reports.size(), 1u);
    const QStringList& r = reports[0];
    ASSERT_GE(r.size(), 8) << r.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r[1], vela::ExecutableFileName());
    EXPECT_EQ(r[2], vela::ProgramFileVersion());
    EXPECT_EQ(r[3], QStringLiteral("MainThredId=$") + Hex8(vela::MainThreadId()));
    EXPECT_EQ(r[4], QStringLiteral("CurrentThredId=$") + Hex8(worker));
    // mid(13) strips "MainThredId=$" and mid(16) strips "CurrentThredId=$", leaving the bare hex
    // ids. The report must therefore come from a thread other than the main one.
    EXPECT_NE(r[3].mid(13), r[4].mid(16));
    EXPECT_EQ(r[5], QStringLiteral("connection refused: 5222"));
    EXPECT_TRUE(r[6].startsWith(QStringLiteral("Address=")));
    // The stack starts at the throw and names the function and its source line.
    const QStringList frames = r.mid(7);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_THAT(frames[0].toStdString(), ::testing::HasSubstr("ThrowFromWorker"));
    EXPECT_THAT(frames[0].toStdString(),
                ::testing::ContainsRegex("\\+ [0-9]+ \\[exception_trace_test\\.cpp:[0-9]+ \\+[0-9]+\\]"));
    for (const QString& f : frames)
        EXPECT_FALSE(f.contains(QStringLiteral("0x"))) << f.toStdString();
}

TEST_F(ExceptionTraceTest, ThrowsInsideSharedLibrariesAndOfAnyTypeAreReported) {
    std::vector<int> v;
    try {
        (void)v.at(3);  // thrown inside libstdc++
    } catch (const std::out_of_range&) {
    }
    try {
        throw 42;
    } catch (int) {
    }
    try {
        try {
            throw std::logic_error("inner");
        } catch (...) {
            throw;  // a rethrow is not a new exception
        }
    } catch (...) {
    }
    const auto reports = Reports(LogLines());
    // Exactly three reports: the bare rethrow adds none, so "inner" is reported only once.
    ASSERT_EQ(reports.size(), 3u);
    // value(5) gives an empty string for a short report, so a missing message fails here instead
    // of crashing. The message comes from the range check inside libstdc++.
    EXPECT_THAT(reports[0].value(5).toStdString(), ::testing::HasSubstr("vector::_M_range_check"));
    // A thrown value that is not a std::exception is reported by its type name.
    EXPECT_EQ(reports[1].value(5), QStringLiteral("int"));
    EXPECT_EQ(reports[2].value(5), QStringLiteral("inner"));
}

[[gnu::noinline]] void ThrowUncaught() {
    throw std::runtime_error("never caught");
}

TEST_F(ExceptionTraceTest, AnExceptionNobodyCatchesIsReportedBeforeTheProcessEnds) {
    // The forked child shares this process's log; its worker thread's exception ends it.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The exception escapes the thread function, which ends the forked child. The parent never
    // throws, so the one report read next must have been written by the child into the shared log.
    EXPECT_DEATH(std::thread([] { ThrowUncaught(); }).join(), "");
    const auto reports = Reports(LogLines());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value(5), QStringLiteral("never caught"));
    EXPECT_THAT(reports[0].value(7).toStdString(), ::testing::HasSubstr("ThrowUncaught"));
}

// Loads a library of the late modules, throws from its function and unloads it again.
void ThrowFromLibrary(const char* pathVariable, const char* function) {
    const char* path = std::getenv(pathVariable);
    ASSERT_NE(path, nullptr) << pathVariable;
    void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    // If an ASSERT fails, the helper returns before the throw and before dlclose, and the library
    // stays loaded.
    const auto thrower = reinterpret_cast<void (*)()>(::dlsym(lib, function));
    ASSERT_NE(thrower, nullptr) << function;
    try {
        thrower();
    } catch (const std::exception&) {
    }
    ::dlclose(lib);
}

TEST_F(ExceptionTraceTest, LibrariesLoadedAfterTheFirstReportAreNamedInLaterStacks) {
    try {
        // This first report happens before either library is loaded.
        ThrowFromWorker();  // the first report reads the process's modules
    } catch (const std::exception&) {
    }
    ThrowFromLibrary("VELA_LATE_MODULE", "LateModuleThrow");
    // Another library loaded where the first one was, once that one is gone.
    ThrowFromLibrary("VELA_REPLACEMENT_MODULE", "ReplacementModuleThrow");
    const auto reports = Reports(LogLines());
    ASSERT_EQ(reports.size(), 3u);
    // Reports 1 and 2 come from the two libraries, and r[7] is each one's first stack frame.
    for (const auto& [index, function] : {std::pair{1, "LateModuleThrow"}, {2, "ReplacementModuleThrow"}}) {
        const QStringList& r = reports[static_cast<size_t>(index)];
        ASSERT_GE(r.size(), 8) << r.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(r[5], QStringLiteral("thrown in a late library"));
        EXPECT_THAT(r[7].toStdString(), ::testing::ContainsRegex(std::string("^") + function +
                                                                 " \\+ [0-9]+ \\[late_module\\.cpp:[0-9]+"));
    }
}

TEST_F(ExceptionTraceTest, NothingIsWrittenWhileReportsAreSwitchedOff) {
    // TearDown switches reports back on for the tests that follow.
    vela::WriteExceptionInLog = false;
    try {
        throw std::runtime_error("quiet");
    } catch (...) {
    }
    EXPECT_TRUE(Reports(LogLines()).empty());
}

}  // namespace
