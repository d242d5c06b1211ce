// Program update against the development service: only a complete download whose signature checks
// is stored; the replacement script swaps the program once the old process has ended and starts it.
#include "client/core/ProgramUpdate.h"
#include "client/core/UpdateSignature.h"
#include "tests/client/core/SessionService.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace vela::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

QString Q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

QByteArray ReadAll(const fs::path& p) {
    QFile f(Q(p));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const fs::path& p, const QByteArray& bytes, fs::perms perms = fs::perms::owner_all) {
    QFile f(Q(p));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    fs::permissions(p, perms);
}

// Waits (generously) until pred holds.
template <class Pred>
bool Eventually(Pred pred, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

TEST(UpdateWire, LengthPrefixAndAddresses) {
    const struct {
        QByteArray bytes;
        std::uint32_t n;
    } cases[] = {
        {QByteArray(), 0},
        {QByteArray("\x05\x00\x00", 3), 0},
        {QByteArray("\x05\x00\x00\x00", 4), 5},
        {QByteArray("\x00\x01\x00\x00", 4), 256},
        {QByteArray("\xff\xff\xff\xff", 4), 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LengthPrefix(c.bytes), c.n) << c.bytes.toHex().constData();
    EXPECT_EQ(ProgramUpdateUrl("h.example:8085"), "https://h.example:8085/updateprogramm2_Vela_Client.exe");
    EXPECT_EQ(PackageUrl("h.example:8085", 1234), "https://h.example:8085/updateveladata_1234");
}

TEST(UpdateKey, SettingThenEnvironmentThenBuiltIn) {
    const QByteArray other(32, '\x07');
    qputenv(kUpdateKeyEnv, QByteArray(32, '\x09').toBase64());
    EXPECT_EQ(UpdatePublicKey(QString::fromLatin1(other.toBase64())), other);
    EXPECT_EQ(UpdatePublicKey(""), QByteArray(32, '\x09'));
    qunsetenv(kUpdateKeyEnv);
    EXPECT_EQ(UpdatePublicKey("  "), BuiltInUpdateKey());
    EXPECT_EQ(BuiltInUpdateKey().size(), 32);
    for (const char* bad : {"not base64!", "AAAA", "QUJD"})
        EXPECT_TRUE(UpdatePublicKey(bad).isEmpty()) << bad;
}

// The replacement script run for real: a folder with blanks, quotes and Cyrillic letters, an old
// process that is still running, a new program that leaves a mark when it starts.
TEST(ReplacementScript, WaitsForTheOldProcessThenSwapsStartsAndCleansUp) {
    vela::test::ScratchDir scratch("update-script");
    const fs::path app = scratch.path() / "Программы Велы/it's here";
    const fs::path settings = scratch.path() / "настройки";
    fs::create_directories(app);
    fs::create_directories(settings);
    const fs::path exe = app / "Vela_Client";
    const fs::path mark = scratch.path() / "started.txt";
    WriteFile(exe, "#!/bin/sh\necho old\n");
    WriteFile(fs::path(Q(settings).toStdString()) / "Vela_Client.update",
              QByteArray("#!/bin/sh\npwd > ") + ShellQuote(Q(mark)).toUtf8() + "\n");

    const pid_t old = fork();
    ASSERT_GE(old, 0);
    if (old == 0) {
        pause();
        _exit(0);
    }
    const QString script = StartReplacement(Q(exe), Q(settings), old);
    const fs::path scriptPath = script.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(scriptPath).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the script's folder is private";
    ASSERT_EQ(::stat(scriptPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::path(scriptPath).parent_path().parent_path() == settings);

    std::this_thread::sleep_for(1500ms);  // the script must still be waiting: nothing swapped yet
    EXPECT_EQ(ReadAll(exe), "#!/bin/sh\necho old\n");
    kill(old, SIGTERM);
    waitpid(old, nullptr, 0);

    ASSERT_TRUE(Eventually([&] { return fs::exists(mark); })) << "the new program was not started";
    EXPECT_EQ(ReadAll(mark).trimmed(), QByteArray(app.string().c_str()));
    EXPECT_TRUE(ReadAll(exe).startsWith("#!/bin/sh\npwd"));
    EXPECT_TRUE(Eventually([&] { return !fs::exists(fs::path(scriptPath).parent_path()); }));
    EXPECT_FALSE(fs::exists(settings / "Vela_Client.update"));
    EXPECT_FALSE(fs::exists(fs::path(exe.string() + ".new")));
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// A copy that fails (here: the update file is gone) leaves the old program and starts nothing.
TEST(ReplacementScript, FailedCopyKeepsTheOldProgram) {
    vela::test::ScratchDir scratch("update-script-fail");
    const fs::path exe = scratch.path() / "Vela_Client";
    const fs::path settings = scratch.path() / "settings";
    fs::create_directories(settings);
    WriteFile(exe, "#!/bin/sh\necho old\n");
    const QString script = StartReplacement(Q(exe), Q(settings), 999999999);  // no such process
    const fs::path folder = fs::path(script.toStdString()).parent_path();
    ASSERT_TRUE(Eventually([&] { return !fs::exists(folder); })) << "the script did not remove itself";
    EXPECT_EQ(ReadAll(exe), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(fs::exists(fs::path(exe.string() + ".new")));
}

// Which installs replace themselves: a per-user one (Vela_Setup in the home) does; one the Debian package
// installed is updated by the package, one in a folder the user cannot write by the administrator.
TEST(UpdateRoute, APerUserInstallReplacesItselfAPackagedOneIsUpdatedByThePackage) {
    vela::test::ScratchDir scratch("update-route");
    const fs::path user = scratch.path() / "home/.local/share/KoBrevik/Vela";
    const fs::path packaged = scratch.path() / "usr/bin";
    fs::create_directories(user);
    fs::create_directories(packaged);
    WriteFile(user / "Vela_Client", "#!/bin/sh\n");
    WriteFile(packaged / "Vela_Client", "#!/bin/sh\n");
    const fs::path list = scratch.path() / "vela-client.list";
    WriteFile(
        list,
        QByteArray("/.\n/usr\n") + Q(packaged).toUtf8() + "\n" + Q(packaged / "Vela_Client").toUtf8() + "\n",
        fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(UpdateRouteFor(Q(user / "Vela_Client"), Q(list)), TUpdateRoute::SelfReplace);
    EXPECT_TRUE(UpdateRouteText(TUpdateRoute::SelfReplace, Q(user / "Vela_Client")).isEmpty());
    EXPECT_EQ(UpdateRouteFor(Q(packaged / "Vela_Client"), Q(list)), TUpdateRoute::ByPackage);
    EXPECT_TRUE(
        UpdateRouteText(TUpdateRoute::ByPackage, Q(packaged / "Vela_Client")).contains("vela-client"));
    // Without the package's list the same program is still not this user's to replace when the folder
    // is another user's (the machine's own /usr/bin for an ordinary user).
    if (::geteuid() != 0) {
        EXPECT_EQ(UpdateRouteFor("/usr/bin/env", Q(list)), TUpdateRoute::ByAdministrator);
    }
    EXPECT_TRUE(UpdateRouteText(TUpdateRoute::ByAdministrator, "/opt/KoBrevik/Vela/Vela_Client")
                    .contains("/opt/KoBrevik/Vela"));
}

class UpdateService : public ::testing::Test {
protected:
    void SetUp() override { scratch_ = std::make_unique<vela::test::ScratchDir>("update-service"); }
    void TearDown() override { service_.Stop(); }

    void Serve(const QByteArray& program, std::vector<std::string> extra = {}) {
        const fs::path file = scratch_->path() / "served-program";
        WriteFile(file, program);
        extra.insert(extra.begin(), {"--update-file", file.string()});
        ASSERT_TRUE(service_.Start(scratch_->path(), extra)) << service_.Log();
        serviceKey_ =
            QByteArray::fromBase64(ReadAll(scratch_->path() / "service" / "update-signing.pub").trimmed());
        ASSERT_EQ(serviceKey_.size(), 32);
    }

    TDownloadRequest Request() const {
        TDownloadRequest r;
        r.Url = ProgramUpdateUrl(QStringLiteral("localhost:%1").arg(service_.Port()));
        r.ExtraCAFile = Q(service_.CAFile());
        return r;
    }

    fs::path Settings() const { return scratch_->path(); }
    fs::path Stored() const { return scratch_->path() / "Vela_Client.update"; }

    std::unique_ptr<vela::test::ScratchDir> scratch_;
    test::DevService service_;
    QByteArray serviceKey_;
};

QByteArray Program(int size) {
    QByteArray p("#!/bin/sh\n# new build\n");
    while (p.size() < size)
        p.append(static_cast<char>('a' + p.size() % 26));
    return p;
}

TEST_F(UpdateService, SignedCompleteDownloadIsStoredPrivately) {
    const QByteArray program = Program(200000);
    Serve(program);
    std::uint64_t last = 0;
    const auto attempt = DownloadProgramUpdate(
        Request(), serviceKey_, Q(Settings()), [&](std::uint64_t n, std::uint32_t) { last = n; }, nullptr);
    ASSERT_TRUE(attempt.ready) << attempt.reason.toStdString();
    EXPECT_EQ(last, 200000u);
    EXPECT_EQ(ReadAll(Stored()), program);
    EXPECT_EQ(fs::status(Stored()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Every refused download says why and leaves the file of an earlier attempt as it was.
TEST_F(UpdateService, RefusedDownloadsSayWhyAndStoreNothing) {
    Serve(Program(100000), {"--update-short-by", "10"});
    WriteFile(Stored(), "earlier");
    const QByteArray wrongKey = QByteArray::fromBase64("UTGe1RIvp3cXxGaMveKLxfOmpHw414gVqi68rI9s1K0=");
    auto attempt = DownloadProgramUpdate(Request(), serviceKey_, Q(Settings()), {}, nullptr);
    EXPECT_FALSE(attempt.ready);
    EXPECT_EQ(attempt.download.outcome, TDownloadResult::Short);
    EXPECT_EQ(attempt.reason, QString::fromUtf8("Загрузка прервана: получено 100000 из 100010 байт."));
    service_.Stop();

    ASSERT_TRUE(service_.Start(scratch_->path())) << service_.Log();  // no --update-file: length 0
    attempt = DownloadProgramUpdate(Request(), serviceKey_, Q(Settings()), {}, nullptr);
    EXPECT_FALSE(attempt.ready);
    EXPECT_EQ(attempt.reason, QString::fromUtf8("Сервер не предложил файл обновления."));
    service_.Stop();

    Serve(Program(100000));
    attempt = DownloadProgramUpdate(Request(), wrongKey, Q(Settings()), {}, nullptr);
    EXPECT_FALSE(attempt.ready);
    EXPECT_EQ(attempt.download.outcome, TDownloadResult::Complete);
    EXPECT_EQ(attempt.reason, QString::fromUtf8("Подпись обновления не прошла проверку."));

    attempt = DownloadProgramUpdate(Request(), QByteArray(), Q(Settings()), {}, nullptr);
    EXPECT_FALSE(attempt.ready);
    EXPECT_EQ(attempt.reason, QString::fromUtf8("Ключ проверки обновлений не задан или неверен."));

    TDownloadRequest untrusted = Request();
    untrusted.ExtraCAFile.clear();  // the service's own CA is not trusted: TLS must refuse
    attempt = DownloadProgramUpdate(untrusted, serviceKey_, Q(Settings()), {}, nullptr);
    EXPECT_FALSE(attempt.ready);
    EXPECT_EQ(attempt.download.outcome, TDownloadResult::Failed);
    EXPECT_TRUE(attempt.reason.startsWith(QString::fromUtf8("Загрузка прервана: ")))
        << attempt.reason.toStdString();

    EXPECT_EQ(ReadAll(Stored()), "earlier");
}

// The download is held at its first piece while the test stops the service or cancels.
TEST_F(UpdateService, CutByStoppingTheServiceOrCancelledMidway) {
    Serve(Program(96 * 1024 * 1024));
    WriteFile(Stored(), "earlier");
    for (const bool cancel : {false, true}) {
        std::mutex m;
        std::condition_variable cv;
        bool started = false, released = false;
        std::atomic<bool> cancelFlag{false};
        TUpdateAttempt attempt;
        std::thread worker([&] {
            attempt = DownloadProgramUpdate(
                Request(), serviceKey_, Q(Settings()),
                [&](std::uint64_t, std::uint32_t) {
                    std::unique_lock lock(m);
                    started = true;
                    cv.notify_all();
                    cv.wait(lock, [&] { return released; });
                },
                &cancelFlag);
        });
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return started; }));
            if (cancel)
                cancelFlag = true;
            else
                service_.Stop();
            released = true;
            cv.notify_all();
        }
        worker.join();
        EXPECT_FALSE(attempt.ready);
        if (cancel) {
            EXPECT_TRUE(attempt.cancelled);
            EXPECT_EQ(attempt.reason, QString::fromUtf8("Загрузка отменена."));
        } else {
            EXPECT_EQ(attempt.download.outcome, TDownloadResult::Failed) << attempt.reason.toStdString();
            EXPECT_LT(attempt.download.received, attempt.download.announced);
            EXPECT_TRUE(attempt.reason.startsWith(QString::fromUtf8("Загрузка прервана: ")));
            ASSERT_TRUE(service_.Start(scratch_->path(),
                                       {"--update-file", (scratch_->path() / "served-program").string()}));
        }
        EXPECT_EQ(ReadAll(Stored()), "earlier");
    }
}

}  // namespace
}  // namespace vela::core
