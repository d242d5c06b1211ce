// The log writer: line format and banners, indentation, threads, counters, the day change, file
// safety in the shared folder against another local user, the bounded lock wait, and two
// processes appending at once.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "common/BaseLog.h"
#include "common/SystemInfo.h"
#include "other_user.h"
#include "support/PeerProcess.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Upper-case hex, left-padded with zeros to six digits. For example 0x1a2b gives "001A2B". Longer
// values are kept whole, because rightJustified does not truncate by default.
QString Hex6(std::uint64_t v) {
    return QString::number(v, 16).toUpper().rightJustified(6, QLatin1Char('0'));
}

// The file's lines; each must end with CR LF.
QStringList ReadLines(const QString& path) {
    // A file that cannot be opened yields an empty list without the CR LF check.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(f.readAll());
    // Splitting "a\r\nb\r\n" gives "a", "b" and "". The final empty element proves the file ended
    // with CR LF, and it is then dropped. A bare LF is not a separator here, so it would stay
    // inside a line.
    QStringList lines = text.split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.last(), QString()) << "the file does not end with CR LF";
    lines.removeLast();
    return lines;
}

// The writer folder's name: module, computer and session.
QString WriterFolderName(const QString& module) {
    // Same shape as Folder() but for any module name, so the tests can find the folder of the
    // helper process, whose module is "common_helper".
    return module + QLatin1Char('_') + vela::ComputerName() + QLatin1Char('_') +
           QString::number(vela::LoginSessionId());
}

// Cases that hand a file to another user need root; elsewhere they are left out, saying so.
bool LeftOutWithoutRoot(const char* caseName) {
    // Only cases whose name contains "another-user" need an effective uid of 0. They print a skip
    // line and return true, so the loop goes on with the other cases instead of skipping the whole
    // test.
    if (std::string(caseName).find("another-user") == std::string::npos || ::geteuid() == 0) return false;
    std::printf("[ SKIPPED  ] case %s: giving a file to another user needs root\n", caseName);
    return true;
}

// Waits (generously) for a helper to end; false when it is still running.
bool Finished(vela::test::PeerProcess& p) {
    // Polls every 20 ms up to 6000 times, giving a helper about 120 seconds before it counts as
    // hung.
    for (int i = 0; i < 6000 && p.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !p.running();
}

// Every regular file below a folder.
std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& root) {
    // Any error ends the walk quietly and returns the files collected so far. Non-regular entries
    // such as folders and links are not listed.
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

class LogWriterTest : public ::testing::Test {
protected:
    // Each test points the logs folder, the machine folder and the data home into its own scratch
    // folder, so no test writes to the real locations or sees another test's files.
    void SetUp() override {
        ::setenv("VELA_LOG_DIR", (scratch_.path() / "LOGs").c_str(), 1);
        ::setenv("VELA_MACHINE_DIR", (scratch_.path() / "machine").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch_.path() / "data").c_str(), 1);
    }
    void TearDown() override {
        // Runs even after a failed assertion, so a log left running or a frozen clock cannot leak
        // into the next test.
        vela::StopLog();
        vela::SetLogClock(nullptr);
    }
    // The writer folder this process logs into.
    QString Folder() const {
        // The writer folder path is the logs folder plus module, computer name and login session,
        // joined by underscores.
        return QString::fromStdString((scratch_.path() / "LOGs").string()) + QLatin1Char('/') +
               vela::ModuleName() + QLatin1Char('_') + vela::ComputerName() + QLatin1Char('_') +
               QString::number(vela::LoginSessionId());
    }
    static void FixClock(const QDateTime& when) {
        // The lambda captures the time by value. Every line stamped until the next FixClock or the
        // TearDown reset carries exactly this time.
        vela::SetLogClock([when] { return when; });
    }
    // A prefix for a line of this module written on the calling thread.
    static QString Prefix(const QString& stamp, const QString& threadName) {
        // Fields are tab-separated in this order: stamp, thread id as Hex6, thread name, module.
        // The section and text follow after the last tab.
        return stamp + QLatin1Char('\t') + Hex6(vela::CurrentThreadId()) + QLatin1Char('\t') + threadName +
               QLatin1Char('\t') + vela::ModuleName() + QLatin1Char('\t');
    }
    vela::test::ScratchDir scratch_{"logwriter"};
};

TEST_F(LogWriterTest, LinesBannersAndLogNameOfTheHost) {
    // 17 ms makes the stamp "10 14:03:05:017": the day of the month, then the time with
    // milliseconds padded to three digits.
    const QDateTime when(QDate(2026, 3, 10), QTime(14, 3, 5, 17));
    FixClock(when);
    vela::StartLog();
    ASSERT_TRUE(vela::IsLogHost());
    // The published name is the writer folder plus ".log", not the day file that is actually
    // written.
    EXPECT_EQ(vela::LogFileName(), Folder() + QStringLiteral(".log"));
    vela::WriteLog(QStringLiteral("Settings"), QStringLiteral("Login=ivanov; FIO=Иванов"));
    vela::StopLog();

    const QStringList lines = ReadLines(Folder() + QStringLiteral("/2026-03-10.log"));
    const QString dashes(64, QLatin1Char('-'));
    // The six lines are: an empty line, the start banner, the main thread's creation line, the
    // written line, the log thread's terminate line and the stop banner.
    ASSERT_EQ(lines.size(), 6) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QString());
    EXPECT_THAT(lines[1].toStdString(), StartsWith(">>LOG_STARTED------["));
    EXPECT_TRUE(lines[1].endsWith(QLatin1Char(']') + dashes));
    const QString p = Prefix(QStringLiteral("10 14:03:05:017"), QStringLiteral("MainThread"));
    EXPECT_EQ(lines[2], p + QStringLiteral("Thread create\tThreadId=") + Hex6(vela::MainThreadId()) +
                            QStringLiteral(" ClassName=MainThread"));
    // Non-ASCII text must come back unchanged after the UTF-8 round trip.
    EXPECT_EQ(lines[3], p + QStringLiteral("Settings\tLogin=ivanov; FIO=Иванов"));
    EXPECT_EQ(lines[4], p + QStringLiteral("LogThread\tTerminate"));
    EXPECT_THAT(lines[5].toStdString(), StartsWith(">>LOG_STOPPED------["));
    EXPECT_TRUE(lines[5].endsWith(QLatin1Char(']') + dashes));
}

TEST_F(LogWriterTest, NothingIsWrittenBeforeStartOrAfterStop) {
    vela::WriteLog(QStringLiteral("Early"), QStringLiteral("dropped"));
    // A write before StartLog creates nothing, not even the folder.
    EXPECT_FALSE(QDir(Folder()).exists());
    vela::StartLog();
    vela::StopLog();
    vela::WriteLog(QStringLiteral("Late"), QStringLiteral("dropped"));
    const QStringList files = QDir(Folder()).entryList(QDir::Files);
    // Start and stop alone produce exactly one day file, which must hold neither dropped line.
    ASSERT_EQ(files.size(), 1);
    const QString all = ReadLines(Folder() + QLatin1Char('/') + files[0]).join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("Early")));
    EXPECT_FALSE(all.contains(QStringLiteral("Late")));
}

TEST_F(LogWriterTest, TheInstallersReducedFormPublishesTheNameAndWritesNothing) {
    // NameOnly marks this process as the host and publishes the name, but the log is not started.
    // Writes are dropped, and after StopLog the process is no longer the host and no folder
    // exists.
    vela::StartLog(vela::LogMode::NameOnly);
    EXPECT_TRUE(vela::IsLogHost());
    EXPECT_FALSE(vela::IsLogStarted());
    EXPECT_EQ(vela::LogFileName(), Folder() + QStringLiteral(".log"));
    vela::WriteLog(QStringLiteral("Setup"), QStringLiteral("dropped"));
    vela::StopLog();
    EXPECT_FALSE(vela::IsLogHost());
    EXPECT_FALSE(QDir(Folder()).exists());
}

TEST_F(LogWriterTest, StepsIndentSectionsAndMultiLineTextKeepsItsBreaks) {
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    vela::StartLog();
    // The step argument changes the indent around a line. +1 takes effect after its own line, and
    // -1 takes effect before its own line. The inner line therefore gets one extra tab before its
    // section, and both braces stay level. A CR LF inside the text starts a bare line with no
    // prefix, and an empty text still leaves the trailing tab.
    vela::WriteLog(QStringLiteral("Login {"), QStringLiteral("begin"), 1);
    vela::WriteLog(QStringLiteral("Inner"), QStringLiteral("first\r\nsecond"));
    vela::WriteLog(QStringLiteral("Login }"), QStringLiteral("end"), -1);
    vela::WriteLog(QStringLiteral("After"), QString());
    vela::StopLog();
    QStringList lines = ReadLines(Folder() + QStringLiteral("/2026-03-10.log"));
    const QString p = Prefix(QStringLiteral("10 09:00:00:000"), QStringLiteral("MainThread"));
    const auto from = lines.indexOf(p + QStringLiteral("Login {\tbegin"));
    ASSERT_GE(from, 0);
    EXPECT_EQ(lines.mid(from, 5),
              QStringList({p + QStringLiteral("Login {\tbegin"), p + QStringLiteral("\tInner\tfirst"),
                           QStringLiteral("second"), p + QStringLiteral("Login }\tend"),
                           p + QStringLiteral("After\t")}));
}

TEST_F(LogWriterTest, ThreadsShowTheirIdAndRegisteredName) {
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    vela::StartLog();
    QString anonymous, named;
    // Until RegisterCurrentThread is called the worker is named "...". Afterwards it uses the
    // second argument as its name and logs a "Thread create" line with the first argument as
    // ClassName.
    std::thread([&] {
        // Prefix is built on the worker because it reads the id of the calling thread.
        anonymous = Prefix(QStringLiteral("10 09:00:00:000"), QStringLiteral("..."));
        vela::WriteLog(QStringLiteral("Worker"), QStringLiteral("unnamed"));
        vela::RegisterCurrentThread(QStringLiteral("TPipeThread"), QStringLiteral("PipeThread"));
        named = Prefix(QStringLiteral("10 09:00:00:000"), QStringLiteral("PipeThread"));
        vela::WriteLog(QStringLiteral("Worker"), QStringLiteral("named"));
    }).join();
    vela::StopLog();
    const QStringList lines = ReadLines(Folder() + QStringLiteral("/2026-03-10.log"));
    EXPECT_TRUE(lines.contains(anonymous + QStringLiteral("Worker\tunnamed")));
    EXPECT_TRUE(lines.contains(named + QStringLiteral("Worker\tnamed")));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
        return l.startsWith(named + QStringLiteral("Thread create\tThreadId=")) &&
               l.endsWith(QStringLiteral(" ClassName=TPipeThread"));
    }));
}

TEST_F(LogWriterTest, CountersAndTheCountersLeftRunningAtStop) {
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    vela::StartLog();
    // A second Start of a running counter and a second Stop of a stopped one add no lines. A
    // stopped counter reads 0.
    vela::TLog* log = vela::LogThread();
    ASSERT_NE(log, nullptr);
    log->StartCounter(QStringLiteral("sync"));
    log->StartCounter(QStringLiteral("sync"));  // already running: nothing
    log->TimeStampCounter(QStringLiteral("sync"), QStringLiteral("half"));
    log->StopCounter(QStringLiteral("sync"));
    log->StopCounter(QStringLiteral("sync"));  // not running: nothing
    EXPECT_EQ(log->GetCounter(QStringLiteral("sync")), 0);
    // This counter is left running on purpose: StopLog reports it as "UnStopped counter".
    log->StartCounter(QStringLiteral("open"));
    vela::StopLog();
    const QStringList lines = ReadLines(Folder() + QStringLiteral("/2026-03-10.log"));
    // Elapsed times vary from run to run, so any text ending "= Nms." is replaced by "ms". Field 4
    // is the section and field 5 is the text.
    const QRegularExpression elapsed(QStringLiteral("= \\d+ms\\.$"));
    QStringList sections;
    for (const QString& l : lines) {
        const QStringList f = l.split(QLatin1Char('\t'));
        // Lines with fewer than six fields, such as banners and empty lines, are ignored.
        if (f.size() >= 6)
            sections << f[4] + QLatin1Char('|') + (f[5].contains(elapsed) ? QStringLiteral("ms") : f[5]);
    }
    EXPECT_THAT(sections.filter(QStringLiteral("counter")).join(QLatin1Char(';')).toStdString(),
                ::testing::Eq(">>> Start counter|sync;<<< TimeStamp counter [half]|ms;<<< Stop counter|ms;"
                              ">>> Start counter|open;UnStopped counter|open"));
}

TEST_F(LogWriterTest, LinesAfterMidnightGoToTheNextDaysFile) {
    // The clock is fixed at 23:59:59.900 on the last day of the year and later moved to
    // 00:00:00.100 on the next day.
    FixClock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 900)));
    vela::StartLog();
    vela::WriteLog(QStringLiteral("Old"), QStringLiteral("year"));
    FixClock(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 100)));
    vela::WriteLog(QStringLiteral("New"), QStringLiteral("year"));
    vela::StopLog();
    const QStringList before = ReadLines(Folder() + QStringLiteral("/2026-12-31.log"));
    const QStringList after = ReadLines(Folder() + QStringLiteral("/2027-01-01.log"));
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty());
    EXPECT_TRUE(before.filter(QStringLiteral("\tOld\tyear")).size() == 1);
    EXPECT_TRUE(after.filter(QStringLiteral("\tNew\tyear")).size() == 1);
    // The new day's file begins with the moved line itself, with no start banner, and the stop
    // banner goes to that file.
    EXPECT_TRUE(after.first().startsWith(QStringLiteral("01 00:00:00:100\t")));
    EXPECT_TRUE(after.last().startsWith(QStringLiteral(">>LOG_STOPPED")));
}

TEST_F(LogWriterTest, ADayFileIsSetAsideAtItsLimitAndTheOldestFilesGoOnceTheFolderIsFull) {
    // Every file must stay at or below 4096 bytes, and the checks below allow the folder a total
    // of 16384 plus one file's 4096. The guard's destructor restores the default limits even when
    // an ASSERT leaves the test early.
    vela::SetLogLimits({4096, 16384});
    struct ResetLimits {
        ~ResetLimits() { vela::SetLogLimits({}); }
    } reset;
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    vela::StartLog();
    {
        // An earlier day's file, older than everything written below: it goes first.
        QFile old(Folder() + QStringLiteral("/2026-03-09.log"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(3000, 'o'));
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_TRUE(
            old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const QString text = QString(150, QLatin1Char('x'));
    // 400 lines of about 200 bytes each, prefix included, far exceed the folder's total. The
    // oldest pieces therefore have to be deleted.
    for (int i = 0; i < 400; ++i)  // ~80 KB of lines
        vela::WriteLog(QStringLiteral("Line"), QString::number(i) + QLatin1Char(' ') + text);
    vela::StopLog();

    const QDir folder(Folder());
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(names.contains(QStringLiteral("2026-03-09.log"))) << names.join(' ').toStdString();
    ASSERT_TRUE(names.contains(QStringLiteral("2026-03-10.log")));
    qint64 total = 0;
    for (const QString& name : names) {
        // Set-aside pieces of the day are named with a number before ".log", for example
        // 2026-03-10.1.log.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^2026-03-10(\\.[0-9]+)?\\.log$")).match(name).hasMatch())
            << name.toStdString();
        const qint64 size = QFileInfo(folder.filePath(name)).size();
        EXPECT_LE(size, 4096) << name.toStdString();
        total += size;
        // Whole lines in the usual form in every file.
        for (const QString& line : ReadLines(folder.filePath(name)))
            EXPECT_TRUE(line.startsWith(QStringLiteral("10 09:00:00:000\t")) ||
                        line.startsWith(QStringLiteral(">>")) || line.isEmpty())
                << line.left(60).toStdString();
    }
    EXPECT_LE(total, 16384 + 4096);
    // At least four files are expected, which is what 16384 / 4096 gives.
    EXPECT_GE(names.size(), 4);
    // The newest lines are in the current file; the earliest ones have gone with the oldest files.
    const QStringList current = ReadLines(Folder() + QStringLiteral("/2026-03-10.log"));
    EXPECT_FALSE(current.filter(QStringLiteral("\tLine\t399 ")).isEmpty());
    EXPECT_TRUE(current.last().startsWith(QStringLiteral(">>LOG_STOPPED")));
}

TEST_F(LogWriterTest, SharedFolderIsStickyTheWriterFolderAndFilesArePrivateAndSymlinksAreNotFollowed) {
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    vela::StartLog();
    vela::WriteLog(QStringLiteral("First"), QString());
    struct stat st {};
    // The shared logs folder is sticky and open to all. The writer folder, checked with lstat so a
    // link would fail, is a real 0700 directory, and the day file is 0600.
    ASSERT_EQ(::stat((scratch_.path() / "LOGs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(::lstat(QFile::encodeName(Folder()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const QString today = Folder() + QStringLiteral("/2026-03-10.log");
    ASSERT_EQ(::stat(QFile::encodeName(today).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Something other than a plain file of ours stands where a day's file belongs: nothing is
    // written through it, the lines wait, and once it is gone they go out with the next write.
    namespace fs = std::filesystem;
    // The victim holds "untouched" and must keep it through every case below.
    const fs::path victim = scratch_.path() / "victim.txt";
    struct Case {
        const char* name;
        std::function<void(const fs::path& place)> plant;
    };
    const Case cases[] = {
        {"symlink-to-a-file-of-ours", [&](const fs::path& place) { fs::create_symlink(victim, place); }},
        {"hard-link-to-a-file-of-ours", [&](const fs::path& place) { fs::create_hard_link(victim, place); }},
        {"fifo", [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0666), 0); }},
        {"file-of-another-user",
         [](const fs::path& place) {
             std::ofstream(place) << "theirs";
             ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
         }},
    };
    // Each case moves the clock to a new day, starting from the 11th, so the next write targets
    // the exact path where the case planted something.
    int day = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (LeftOutWithoutRoot(c.name)) continue;
        std::ofstream(victim) << "untouched";
        const QDate date(2026, 3, day++);
        const QString file = Folder() + QLatin1Char('/') + date.toString(QStringLiteral("yyyy-MM-dd")) +
                             QStringLiteral(".log");
        // The planted thing sits where the day file belongs. The write must leave the victim as it
        // was and keep the line pending.
        c.plant(file.toStdString());
        FixClock(QDateTime(date, QTime(9, 0)));
        vela::WriteLog(QStringLiteral("Kept"), QStringLiteral("for later"));
        std::ifstream in(victim);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                  "untouched");
        EXPECT_GE(vela::LogThread()->PendingLines(), 1);

        // Once the path is free, the next write creates a proper file and flushes the pending line
        // ahead of the new one. The file ends with exactly two lines in order.
        fs::remove(file.toStdString());
        vela::WriteLog(QStringLiteral("Next"), QString());
        EXPECT_EQ(vela::LogThread()->PendingLines(), 0);
        const QStringList lines = ReadLines(file);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_THAT(lines[0].toStdString(), HasSubstr("\tKept\tfor later"));
        EXPECT_THAT(lines[1].toStdString(), HasSubstr("\tNext\t"));
    }
}

// Whatever another local user puts where the logs belong, nothing is written through it: the
// lines go to the user's private logs folder, and the published log name says where they are.
TEST_F(LogWriterTest, AnythingButTheUsersOwnFolderSendsTheLogToThePrivateFolder) {
    namespace fs = std::filesystem;
    // A uid other than the test's, used as the owner of planted folders.
    constexpr uid_t kStranger = 65534;
    struct Case {
        const char* name;
        // logs: the logs folder; place: where the writer folder belongs; elsewhere: a folder the
        // stranger would like the lines in.
        std::function<void(const fs::path& logs, const fs::path& place, const fs::path& elsewhere)> plant;
    };
    auto chownOrFail = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kStranger, kStranger), 0); };
    // Each case spoils either the shared logs folder or the writer folder inside it, in a
    // different way.
    const Case cases[] = {
        {"writer-folder-is-a-symlink",
         [](const fs::path&, const fs::path& place, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, place);
         }},
        {"writer-folder-of-another-user",
         [&](const fs::path&, const fs::path& place, const fs::path&) {
             fs::create_directory(place);
             fs::permissions(place, fs::perms::all);
             chownOrFail(place);
         }},
        {"writer-folder-is-a-file",
         [](const fs::path&, const fs::path& place, const fs::path&) { std::ofstream(place) << "x"; }},
        {"logs-folder-is-a-symlink",
         [](const fs::path& logs, const fs::path&, const fs::path& elsewhere) {
             fs::remove(logs);
             fs::create_directory_symlink(elsewhere, logs);
         }},
        {"logs-folder-of-another-user",
         [&](const fs::path& logs, const fs::path&, const fs::path&) { chownOrFail(logs); }},
    };
    const QString name = WriterFolderName(vela::ModuleName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (LeftOutWithoutRoot(c.name)) continue;
        // Each case gets its own root, so a plant from one case cannot affect the next.
        const fs::path root = scratch_.path() / c.name;
        const fs::path logs = root / "LOGs";
        const fs::path elsewhere = root / "elsewhere";
        fs::create_directories(logs);
        // The logs folder is made world-writable and sticky, like the real shared folder.
        fs::permissions(logs, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(elsewhere);
        fs::permissions(elsewhere, fs::perms::all);
        c.plant(logs, logs / name.toStdString(), elsewhere);
        ::setenv("VELA_LOG_DIR", logs.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

        FixClock(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        vela::StartLog();
        vela::WriteLog(QStringLiteral("Private"), QStringLiteral("line"));
        const QString published = vela::LogFileName();
        vela::StopLog();

        EXPECT_TRUE(FilesBelow(elsewhere).empty());
        // The fallback is the writer folder under a fixed folder below XDG_DATA_HOME. The
        // published log name must point there instead of the shared folder.
        const fs::path own = root / "data" / "DuZezirevuz" / "LOGs" / name.toStdString();
        EXPECT_EQ(published.toStdString(), own.string() + ".log");
        const QStringList lines = ReadLines(QString::fromStdString((own / "2026-03-10.log").string()));
        EXPECT_EQ(lines.filter(QStringLiteral("\tPrivate\tline")).size(), 1);
    }
}

TEST_F(LogWriterTest, AWriterSittingOnTheLockDelaysTheOthersOnlyBriefly) {
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    vela::StartLog();
    vela::WriteLog(QStringLiteral("Before"), QString());
    // Another writer of this user's (another open of the writer folder) holds the lock and hangs.
    const int other = ::open(QFile::encodeName(Folder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // The writes run on another thread, so a writer that never returns is caught by the two-minute
    // wait instead of hanging the test.
    auto writes = std::async(std::launch::async, [] {
        vela::WriteLog(QStringLiteral("While"), QStringLiteral("held"));
        vela::WriteLog(QStringLiteral("Still"), QStringLiteral("held"));
    });
    const bool returned = writes.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    ::close(other);
    ASSERT_TRUE(returned) << "logging waited for the lock without end";
    vela::WriteLog(QStringLiteral("After"), QString());
    vela::StopLog();
    const QStringList lines = ReadLines(Folder() + QStringLiteral("/2026-03-10.log"));
    QStringList sections;
    for (const QString& l : lines)
        if (l.split(QLatin1Char('\t')).size() >= 6) sections << l.split(QLatin1Char('\t'))[4];
    // All four lines appear in order, so lines written while the lock was held were neither lost
    // nor reordered.
    EXPECT_EQ(sections.filter(QRegularExpression(QStringLiteral("^(Before|While|Still|After)$"))),
              QStringList({"Before", "While", "Still", "After"}));
}

// A hostile local user takes every lock they can get in the shared logs folder and never lets go;
// a client starting afterwards still logs and ends.
TEST_F(LogWriterTest, AnotherUserHoldingEveryLockTheyCanTakeDoesNotStopLogging) {
    if (const std::string why = vela::test::OtherUserUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const char* helper = std::getenv("VELA_COMMON_HELPER");
    ASSERT_NE(helper, nullptr);
    const auto logs = scratch_.path() / "LOGs";
    {
        // A first helper run lays out the logs folder and writer folder as the test user before
        // the other user gets a chance to lock anything.
        vela::test::PeerProcess first;  // lays out the folders the way a first start does
        ASSERT_TRUE(first.start({helper, "write", "1", "First"}));
        ASSERT_TRUE(Finished(first));
    }
    const uid_t stranger = vela::test::UnusedUid();
    const auto home = scratch_.path() / "stranger";
    vela::test::GiveHome(home, stranger);
    const auto out = scratch_.path() / "lockall.txt";
    vela::test::PeerProcess hostile;
    // The other user's helper prints to out. The loop waits up to 60 seconds (3000 × 20 ms) for
    // that output or for the helper to exit.
    ASSERT_TRUE(hostile.start(vela::test::AsUser(stranger, home, {helper, "lockall", logs.string()}), out));
    const auto silent = [&out] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(out, ec);
        return ec || size == 0;
    };
    for (int i = 0; i < 3000 && silent() && hostile.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(hostile.running()) << "the second user's helper did not start";

    vela::test::PeerProcess client;
    // A new client writes three lines and must end within Finished's wait while every lock the
    // other user could take is still held.
    ASSERT_TRUE(client.start({helper, "write", "3", "Second"}));
    const bool ended = Finished(client);
    // A client still running is killed, and the other user's helper is stopped, before the ASSERT,
    // so neither outlives the test.
    if (!ended) ::kill(client.pid(), SIGKILL);
    hostile.stop();
    ASSERT_TRUE(ended) << "logging waited for a lock held by another user";
    QStringList lines;
    const auto folder = logs / WriterFolderName(QStringLiteral("common_helper")).toStdString();
    // Lines are gathered from every file below the helper's writer folder, wherever inside it they
    // were written.
    for (const auto& f : FilesBelow(folder))
        lines += ReadLines(QString::fromStdString(f.string()));
    EXPECT_EQ(lines.filter(QStringLiteral("\tSecond\tline ")).size(), 3);
}

// The descriptor a crash report writes through always reaches the file the next line would go to.
TEST_F(LogWriterTest, TheCrashDescriptorFollowsTheDayFile) {
    // Writes raw bytes straight through the crash descriptor. The CR LF ending lets ReadLines see
    // each mark as a whole line.
    auto mark = [](const char* text) {
        const int fd = vela::CrashLogDescriptor();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    };
    // The descriptor is -1 both before StartLog and after StopLog.
    EXPECT_EQ(vela::CrashLogDescriptor(), -1);
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(23, 0)));
    vela::StartLog();
    vela::WriteLog(QStringLiteral("Day"), QStringLiteral("one"));
    mark("crash one\r\n");
    // After the day change the descriptor must point at the 11th's file. That file is then
    // removed, so "crash two" is lost with it, and the next line opens a new file that receives
    // "crash three".
    FixClock(QDateTime(QDate(2026, 3, 11), QTime(1, 0)));
    vela::WriteLog(QStringLiteral("Day"), QStringLiteral("two"));
    mark("crash two\r\n");
    // Someone cleans the folder: the next line makes a new file, and the descriptor follows it.
    const QString second = Folder() + QStringLiteral("/2026-03-11.log");
    ASSERT_TRUE(QFile::remove(second));
    vela::WriteLog(QStringLiteral("Day"), QStringLiteral("two again"));
    mark("crash three\r\n");
    vela::StopLog();
    EXPECT_EQ(vela::CrashLogDescriptor(), -1);
    EXPECT_TRUE(
        ReadLines(Folder() + QStringLiteral("/2026-03-10.log")).contains(QStringLiteral("crash one")));
    const QStringList lines = ReadLines(second);
    EXPECT_FALSE(lines.contains(QStringLiteral("crash two")));
    EXPECT_TRUE(lines.contains(QStringLiteral("crash three")));
    EXPECT_EQ(lines.filter(QStringLiteral("\tDay\ttwo again")).size(), 1);
}

// A TLog built with false as its second argument writes "Module loaded" and "Module unloaded"
// banners, padded with dashes to the same width, around its lines. It writes no empty line and no
// start or stop banner.
TEST(LogWriterModule, AModuleThatIsNotTheHostWritesModuleBanners) {
    vela::test::ScratchDir scratch("logmodule");
    const QString folder = QString::fromStdString((scratch.path() / "mod").string());
    {
        vela::TLog log(folder, false, QStringLiteral("/opt/vela/libplugin.so"));
        log.WriteToLog(QStringLiteral("a line"));
    }
    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString dashes(64, QLatin1Char('-'));
    EXPECT_THAT(ReadLines(folder + QLatin1Char('/') + files[0]),
                ElementsAre(QStringLiteral(">>Module loaded----[/opt/vela/libplugin.so]") + dashes,
                            QStringLiteral("a line"),
                            QStringLiteral(">>Module unloaded--[/opt/vela/libplugin.so]") + dashes));
}

TEST_F(LogWriterTest, TwoProcessesAppendingAtOnceWriteWholeLines) {
    const char* helper = std::getenv("VELA_COMMON_HELPER");
    ASSERT_NE(helper, nullptr);
    // Two helpers each write 1500 lines to the same writer folder at the same time.
    const int count = 1500;
    vela::test::PeerProcess a, b;
    ASSERT_TRUE(a.start({helper, "write", std::to_string(count), "Alpha"}));
    ASSERT_TRUE(b.start({helper, "write", std::to_string(count), "Beta"}));
    for (auto* p : {&a, &b}) {
        // Each helper gets up to 60 seconds to finish.
        for (int i = 0; i < 3000 && p->running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(p->running()) << "helper did not finish";
    }
    const QString folder = QString::fromStdString((scratch_.path() / "LOGs").string()) +
                           QStringLiteral("/common_helper_") + vela::ComputerName() + QLatin1Char('_') +
                           QString::number(vela::LoginSessionId());
    QStringList lines;
    for (const QString& f : QDir(folder).entryList(QDir::Files))
        lines += ReadLines(folder + QLatin1Char('/') + f);
    // The back-reference \2 requires the tag in the text to match the section. Pieces of an Alpha
    // line and a Beta line spliced together therefore fail, and so does a line cut short before
    // its 40 x's.
    const QRegularExpression whole(
        QStringLiteral("^\\d\\d "
                       "\\d\\d:\\d\\d:\\d\\d:\\d{3}\\t[0-9A-F]{6,}\\t(MainThread|\\.\\.\\.)\\tcommon_"
                       "helper\\t(Alpha|Beta)\\t"
                       "line (\\d+) of \\2 x{40}$"));
    int alpha = 0, beta = 0, banners = 0;
    for (const QString& l : lines) {
        // Empty lines and LOG_ banners are counted. Thread creation and terminate lines are
        // skipped; any other line must match the pattern.
        if (l.isEmpty() || l.startsWith(QStringLiteral(">>LOG_"))) {
            ++banners;
            continue;
        }
        if (l.contains(QStringLiteral("\tThread create\t")) ||
            l.contains(QStringLiteral("\tLogThread\tTerminate")))
            continue;
        const auto m = whole.match(l);
        ASSERT_TRUE(m.hasMatch()) << "broken line: " << l.toStdString();
        (m.captured(2) == QLatin1String("Alpha") ? alpha : beta)++;
    }
    EXPECT_EQ(alpha, count);
    EXPECT_EQ(beta, count);
    EXPECT_EQ(banners, 6);  // empty line + start banner + stop banner, twice
}

}  // namespace
