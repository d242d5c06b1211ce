// The chat and information pages and the account dialogs against the local service (data service,
// chat, phone registrar, FTP server started by scripts/services): history periods, a download with
// progress cancelled halfway and one completed, a file and a screenshot sent to the FTP folder and
// announced, an FTP server that goes away mid-upload, a news link of the client's own scheme, and
// real sign-in, registration and recovery rounds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "FakePagesPort.h"
#include "InstalledPackage.h"
#include "PageShots.h"
#include "client/core/ChatFileTransfer.h"
#include "client/core/ClientPagesPort.h"
#include "client/core/ConnectSettings.h"
#include "client/core/PageImageDownload.h"
#include "client/core/SessionController.h"
#include "client/core/SessionState.h"
#include "client/core/StoreAccountRequests.h"
#include "client/store/orm_Manager.h"
#include "client/ui/AccountDialogs.h"
#include "client/ui/ChatFrame.h"
#include "client/ui/InfoFrames.h"
#include "client/ui/Looks.h"
#include "common/BaseLog.h"
#include "support/LocalServices.h"

namespace vela::ui {
namespace {

// The usual umask while it lives, so that files made without care would be open to other users.
struct UsualUmask {
    // umask returns the mask it replaces, and the destructor puts that back. Under 022 a file is
    // made 0644 and a folder 0755 unless the code sets its modes itself, which is what the 0600
    // and 0700 checks below rely on.
    mode_t before = ::umask(022);
    ~UsualUmask() { ::umask(before); }
};

// The permission bits of a file or folder; -1 when it is not there.
int ModeOf(const QString& path) {
    struct stat st {};
    // Only the low twelve mode bits are kept, dropping the file-type bits. For example, a regular
    // file with st_mode 0100600 gives 0600.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

namespace fs = std::filesystem;
// Signing in as "ivanov" gives this user id, as the sign-in test checks. His uploads land in a
// folder of this name under his FTP home.
const QString kIvanovID = "C0000000-0000-4000-8000-000000000001";
// Used both as the author id of incoming messages and as the folder the data service serves her
// chat files from.
const QString kPetrovaID = "B0000000-0000-4000-8000-000000000001";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QByteArray Pattern(qsizetype size) {
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    return data;
}

void WriteFile(const QString& path, const QByteArray& data) {
    // Parent folders are created first, because callers write into folders that do not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A fatal assertion here returns only from this helper; the calling test carries on and fails
    // later on the missing file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // An empty array when the file cannot be opened, so a missing file never equals a non-empty
    // payload.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pages' port with the FTP server moved elsewhere (to a server the test controls).
class RedirectedPort : public core::TClientPagesPort {
public:
    using core::TClientPagesPort::TClientPagesPort;
    QString ftpServer;
    core::TPagesUser User() const override {
        core::TPagesUser user = core::TClientPagesPort::User();
        // An empty ftpServer keeps the service's own FTP server. The last test sets it to point at
        // a server it has stopped.
        if (!ftpServer.isEmpty()) user.FtpServer = ftpServer;
        return user;
    }
};

class PagesService : public ::testing::Test {
protected:
    // Runs once for the whole suite. The log, machine, config and runtime folders are moved into
    // one scratch folder before the log and the services start.
    static void SetUpTestSuite() {
        scratch_ = new vela::test::ScratchDir("pages-service");
        ::setenv("VELA_LOG_DIR", (scratch_->path() / "logs").c_str(), 1);
        ::setenv("VELA_MACHINE_DIR", (scratch_->path() / "machine").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch_->path() / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (scratch_->path() / "run").c_str(), 1);
        fs::create_directories(scratch_->path() / "run");
        // The runtime folder is made owner-only, as the XDG base directory rules ask of
        // XDG_RUNTIME_DIR.
        fs::permissions(scratch_->path() / "run", fs::perms::owner_all);
        ::setenv("VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort()).c_str(), 1);
        vela::StartLog();
        services_ = new vela::test::LocalServices(scratch_->path() / "services");
        std::string why;
        // A failed start is not reported here. The reason, and whether peers were missing, are
        // kept for each test's SetUp to act on.
        if (!services_->Start(&why)) {
            skipWhy_ = why;
            missing_ = services_->PeersMissing();
        }
    }
    static void TearDownTestSuite() {
        // Teardown runs in reverse: the services stop before the log, and the scratch folder goes
        // last.
        delete services_;
        services_ = nullptr;
        vela::StopLog();
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override {
        if (!skipWhy_.empty()) {
            // Skipped only when peers are missing and not required. Otherwise each test fails with
            // the reason and the launcher's output.
            if (missing_ && !vela::test::PeersRequired()) GTEST_SKIP() << skipWhy_;
            FAIL() << skipWhy_ << "\n" << services_->LauncherOutput();
        }
        // Each test starts with a fresh client signed in as ivanov.
        SignInAs("ivanov");
    }
    void TearDown() override { SignOut(); }

    // A client of its own signed in with that login, and the pages' port on it.
    void SignInAs(const std::string& login) {
        // The previous client is torn down and the session reset before the global ConnectSettings
        // is rewritten, so nothing of the last login carries over.
        SignOut();
        core::Session().Reset();
        // Reset to defaults first, so fields these lines do not set keep no value from an earlier
        // test.
        core::ConnectSettings = core::TConnectSettings();
        core::ConnectSettings.Server = Q("localhost:" + services_->Get("VELA_SOAP_PORT"));
        core::ConnectSettings.CAFile = Q(services_->Get("VELA_SOAP_CA_FILE"));
        core::ConnectSettings.FLogin = Q(login);
        core::ConnectSettings.FPassword = Q(services_->AccountOf(login).password);
        core::ConnectSettings.AutoLogin = true;
        core::TClientConfig config;
        config.SettingsFileName = QString::fromStdString((scratch_->path() / "Vela_Client.ini").string());
        config.FilesDir = files_.path();
        config.StartPipeServer = false;
        client_ = std::make_unique<core::TClient>(config);
        client_->Init();
        // With AutoLogin set, Init is expected to have signed in by the time it returns; the test
        // stops here if it has not.
        ASSERT_TRUE(core::Var()._UserAuthorized);
        // The port is built on the client, so it must go before the client does; SignOut resets it
        // first for that reason.
        port_ = std::make_unique<RedirectedPort>(*client_);
    }
    void SignOut() {
        port_.reset();
        if (client_) client_->Done();
        client_.reset();
        // Order matters: the port first, then Done on the client, then the client itself, then the
        // shared ORM manager.
        vela::store::FreeORMManager();
    }

    std::unique_ptr<TFrame_Jabber> Frame() {
        auto frame = std::make_unique<TFrame_Jabber>(port_.get());
        frame->resize(760, 480);
        // Notices are kept with an "E:" prefix for errors and "I:" for information, so tests can
        // compare the whole list with an exact QStringList.
        frame->ShowNotice = [this](bool error, const QString& text) {
            notices_ << (error ? "E:" : "I:") + text;
        };
        frame->SetPage(JabberHistory);
        frame->show();
        return frame;
    }
    // The data service serves chat files from where customers upload them: the FTP accounts' homes.
    QString DevFiles() const { return Q(services_->Get("VELA_FTP_ROOT")); }
    QString FtpFolder() const {
        // The FTP root, then the account's FTP user, then the user id. This is the same folder the
        // data service reads announced files from.
        return Q(services_->Get("VELA_FTP_ROOT")) + "/" + Q(services_->AccountOf("ivanov").ftpUser) + "/" +
               kIvanovID;
    }
    // A text value of the data service's own store (first column of the first row), "" when none.
    std::string Scalar(const std::string& sql) const {
        const std::string db = services_->Get("VELA_SERVICES_DATA") + "/devservice/devservice.s3db";
        sqlite3* handle = nullptr;
        std::string value;
        // Read-only, so the test never changes the service's store while the service runs.
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // Waits up to ten seconds on a lock held by a service write instead of failing the
            // read at once.
            sqlite3_busy_timeout(handle, 10000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
                value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        // Called even when open fails, because sqlite hands back a handle to close in that case
        // too.
        sqlite3_close(handle);
        return value;
    }

    // Shared by every test of the suite and set once in SetUpTestSuite.
    static vela::test::ScratchDir* scratch_;
    static vela::test::LocalServices* services_;
    static std::string skipWhy_;
    static bool missing_;
    // A fresh folder per test, given to the client as its FilesDir; downloads and the screenshot
    // Temp folder land here.
    QTemporaryDir files_;
    std::unique_ptr<core::TClient> client_;
    std::unique_ptr<RedirectedPort> port_;
    QStringList notices_;
};

vela::test::ScratchDir* PagesService::scratch_ = nullptr;
vela::test::LocalServices* PagesService::services_ = nullptr;
std::string PagesService::skipWhy_;
bool PagesService::missing_ = false;

TEST_F(PagesService, HistoryPeriodsBringTheirMessagesDrawnByKind) {
    auto frame = Frame();
    // One day of history holds a single finished call, drawn in the busy style and credited to
    // "Я".
    frame->ShowHistory(1);
    auto items = frame->Items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->Style(), "vela_item_history_busy");
    EXPECT_TRUE(items[0]->Text().startsWith("Звонок завершен."));
    EXPECT_EQ(items[0]->ContactLabel()->text(), "Я");

    // Seven days add the customer's own memo and an incoming reply from petrova, three items in
    // all.
    frame->ShowHistory(7);
    items = frame->Items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->Style(), "vela_item_history_memo");
    EXPECT_FALSE(items[0]->Incoming);
    EXPECT_EQ(items[0]->Text(), "Здравствуйте! Касса снова не печатает чеки.");
    EXPECT_TRUE(items[1]->Incoming);
    EXPECT_EQ(items[1]->AuthorID, kPetrovaID);
    EXPECT_TRUE(items[1]->ContactLabel()->text().startsWith("Петрова"));
    QApplication::processEvents();
    test::SaveShot(frame.get(), "chat_history_service");
}

// The consultant's waiting messages carry the sender's login alone; the list names him as the
// service knows him.
TEST_F(PagesService, TheConsultantsWaitingMessagesNameTheirSenders) {
    // Signed in as the consultant, whose waiting list holds a message from another customer.
    SignInAs("petrova");
    auto frame = Frame();
    frame->ViewMessages();
    const auto items = frame->Items();
    const auto sidorov = std::find_if(items.begin(), items.end(), [](TListBoxItemCall* item) {
        return item->Text() == "Добрый день, нужна помощь с кассой.";
    });
    ASSERT_NE(sidorov, items.end()) << items.size();
    EXPECT_TRUE((*sidorov)->Incoming);
    EXPECT_EQ((*sidorov)->Contact(), "Сидоров Пётр Петрович");
    // His next message, live from the chat, carries his address alone: it is named the same.
    frame->AddMsgToForm(true, hmtMsg, "sidorov@localhost/vm, root, Vela_Client", QDateTime(), "Алло?", "", "",
                        "sidorov@localhost/vm, root, Vela_Client");
    // The live address carries a resource part after "/", and it still resolves to the same full
    // name as the listed row.
    EXPECT_EQ(frame->Items().last()->Contact(), "Сидоров Пётр Петрович");
    QApplication::processEvents();
    test::SaveShot(frame.get(), "chat_consultant_waiting");
}

// A live message from someone no row has named yet: the customer sees the desk's consultant by name
// before she announces herself, and the consultant sees a customer by name before she lists him.
TEST_F(PagesService, LiveMessagesNameTheirSendersOnBothSides) {
    const struct {
        const char* login;
        const char* from;
        const char* shown;
    } cases[] = {{"ivanov", "petrova@localhost/vela", "Петрова Анна Сергеевна"},
                 {"petrova", "ivanov@localhost/vela", "Иванов Иван Иванович"}};
    // Each case signs in afresh as one side and takes a message from the other.
    for (const auto& c : cases) {
        SignInAs(c.login);
        auto frame = Frame();
        frame->AddMsgToForm(true, hmtMsg, c.from, QDateTime(), "Добрый день", "", "", c.from);
        EXPECT_EQ(frame->Items().last()->Contact(), QString::fromUtf8(c.shown)) << c.login;
        QApplication::processEvents();
        test::SaveShot(frame.get(), QStringLiteral("chat_live_name_") + c.login);
    }
}

TEST_F(PagesService, DownloadShowsProgressAndACancelLeavesNothingUnderTheRealName) {
    const UsualUmask umask;
    // Six MiB, large enough for several progress calls before half of it has come.
    const QByteArray payload = Pattern(6 * 1024 * 1024);
    // Put where the service serves petrova's files from, so the download below finds it.
    WriteFile(DevFiles() + "/" + kPetrovaID + "/manual.bin", payload);
    core::TChatDownloadRequest request{core::ConnectSettings.Server, kPetrovaID, "manual.bin", files_.path(),
                                       core::ConnectSettings.CAFile, 1};
    std::atomic_bool stop{false};
    std::vector<std::pair<qint64, qint64>> seen;
    const auto cancelled = core::DownloadChatFile(
        request,
        [&](qint64 done, qint64 total) {
            seen.emplace_back(done, total);
            // Stop is set once half has come. With a total of 6291456 bytes, that is at the first
            // call with done of at least 3145728.
            if (done * 2 >= total) stop = true;
        },
        stop);
    EXPECT_EQ(cancelled.Outcome, core::TChatDownloadResult::Cancelled) << cancelled.Error.toStdString();
    ASSERT_FALSE(seen.empty());
    // The last progress call still reports the full size as its total, with done short of it.
    EXPECT_EQ(seen.back().second, payload.size());
    EXPECT_LT(seen.back().first, payload.size());
    // Hidden files are listed too, so no partial or temporary file may remain after the cancel.
    EXPECT_TRUE(QDir(files_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Without the service's CA the certificate is refused and nothing is written.
    stop = false;
    // Without the extra CA file, the service's certificate cannot be verified.
    request.ExtraCAFile.clear();
    const auto untrusted = core::DownloadChatFile(request, {}, stop);
    EXPECT_EQ(untrusted.Outcome, core::TChatDownloadResult::Failed);
    EXPECT_TRUE(QDir(files_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The file item fetches it, then offers to open it.
    auto frame = Frame();
    frame->AddMsgToForm(true, hmtFile, kPetrovaID, QDateTime(), "manual.bin", kPetrovaID, "",
                        "petrova@localhost");
    TListBoxItemCall* item = frame->Items().last();
    // "Получить" is the button text of a file not yet fetched; it becomes "Открыть" once the file
    // is on disk.
    EXPECT_EQ(item->FileButton()->text(), "Получить");
    QSignalSpy finished(frame.get(), &TFrame_Jabber::TransferFinished);
    item->FileButton()->click();
    // The click starts the transfer at once and makes this item the current download.
    EXPECT_EQ(frame->CurrentLoadItem(), item);
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_EQ(ReadFile(files_.path() + "/manual.bin"), payload);
    EXPECT_EQ(ModeOf(files_.path() + "/manual.bin"), 0600);  // other local users cannot read it
    // The files folder is owner-only as well, despite the 022 umask.
    EXPECT_EQ(ModeOf(files_.path()), 0700);
    EXPECT_EQ(item->FileButton()->text(), "Открыть");
    EXPECT_EQ(item->Style(), "vela_item_history_file");
    // With the transfer done, the frame no longer counts a file process as running.
    EXPECT_FALSE(frame->FileProcess());

    // "Получить" on a second file while the first still comes: it waits its turn and then comes too.
    WriteFile(DevFiles() + "/" + kPetrovaID + "/first.bin", payload);
    WriteFile(DevFiles() + "/" + kPetrovaID + "/second.bin", Pattern(1024));
    for (const char* name : {"first.bin", "second.bin"})
        frame->AddMsgToForm(true, hmtFile, kPetrovaID, QDateTime(), name, kPetrovaID, "",
                            "petrova@localhost");
    // The second file to last, added just before second.bin.
    TListBoxItemCall* first = frame->Items()[frame->Items().size() - 2];
    TListBoxItemCall* second = frame->Items().last();
    finished.clear();
    first->FileButton()->click();
    second->FileButton()->click();
    // The first file is still the current download; the second click only queues the second file.
    EXPECT_EQ(frame->CurrentLoadItem(), first);
    // Both transfers must end, each emitting TransferFinished once. Notices are shown to explain a
    // timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 2; }, 240000))
        << notices_.join(" | ").toStdString();
    EXPECT_EQ(ReadFile(files_.path() + "/first.bin"), payload);
    EXPECT_EQ(ReadFile(files_.path() + "/second.bin"), Pattern(1024));
    EXPECT_EQ(second->FileButton()->text(), "Открыть");
}

TEST_F(PagesService, AFileAndAScreenshotGoToTheFtpFolderAndAreAnnounced) {
    const UsualUmask umask;
    QTemporaryDir local;
    const QByteArray payload = Pattern(300 * 1024);
    WriteFile(local.filePath("Акт сверки.pdf"), payload);
    auto frame = Frame();
    QSignalSpy finished(frame.get(), &TFrame_Jabber::TransferFinished);
    // The send starts at once with an item in the send style, before the upload has ended.
    frame->SendFileOnFtp(local.filePath("Акт сверки.pdf"));
    ASSERT_NE(frame->CurrentSendItem(), nullptr);
    EXPECT_EQ(frame->CurrentSendItem()->Style(), "vela_item_history_file_send");
    frame->SendFileOnFtp(local.filePath("Акт сверки.pdf"));  // a second one while the first runs: ignored
    ASSERT_TRUE(finished.wait(120000));
    // No notice at all, neither error nor information, for a completed send.
    EXPECT_EQ(notices_, QStringList());
    ASSERT_EQ(frame->Items().size(), 1);
    // The name the file was stored under, which keeps the original name at its end, with the space
    // possibly replaced by "_".
    const QString unique = frame->Items()[0]->FileName();
    EXPECT_TRUE(unique.endsWith("Акт_сверки.pdf") || unique.endsWith("Акт сверки.pdf"))
        << unique.toStdString();
    EXPECT_EQ(ReadFile(FtpFolder() + "/" + unique), payload);
    // The service's record of the send holds the exact byte count, 307200 here.
    EXPECT_EQ(Scalar("select FileSize from DevFileSends where FileName = '" + unique.toStdString() + "'"),
              std::to_string(payload.size()));

    // A region of the screen: the user drags a rectangle on the frozen screen, then sends the preview.
    frame->resize(700, 460);
    frame->show();
    QTest::mouseClick(frame->RegionShotButton(), Qt::LeftButton);
    QPointer<TScreenRegionPicker> picker = frame->RegionPicker();
    ASSERT_FALSE(picker.isNull());
    // The drag runs from (40,30) to (360,230), a 320 by 200 rectangle, which is the picture size
    // checked below.
    QTest::mousePress(picker, Qt::LeftButton, {}, QPoint(40, 30));
    QTest::mouseMove(picker, QPoint(200, 120));
    QTest::mouseMove(picker, QPoint(360, 230));
    QTest::mouseRelease(picker, Qt::LeftButton, {}, QPoint(360, 230));
    // Releasing the mouse opens the preview, whose send button starts the upload.
    QTRY_VERIFY_WITH_TIMEOUT(frame->Preview() != nullptr, 10000);
    QTest::mouseClick(frame->Preview()->SendButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_EQ(notices_, QStringList());
    ASSERT_EQ(frame->Items().size(), 2);
    const QString shotName = frame->Items()[1]->FileName();
    EXPECT_TRUE(shotName.contains("ScreenShot_")) << shotName.toStdString();
    EXPECT_TRUE(shotName.endsWith(".jpg"));
    // A JPEG starts with the bytes FF D8.
    EXPECT_TRUE(ReadFile(FtpFolder() + "/" + shotName).startsWith("\xff\xd8"));
    EXPECT_EQ(QImage::fromData(ReadFile(FtpFolder() + "/" + shotName), "JPG").size(), QSize(320, 200));
    // The picture kept locally on the way is the customer's alone.
    const QString temp = files_.path() + "/Temp";
    // The screenshot's local copy sits in Temp under the files folder, owner-only like the
    // downloads.
    EXPECT_EQ(ModeOf(temp), 0700);
    const QStringList kept = QDir(temp).entryList({"ScreenShot_*.jpg"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(ModeOf(temp + "/" + kept[0]), 0600);
    EXPECT_FALSE(Scalar("select FileName from DevFileSends where FileName = '" + shotName.toStdString() + "'")
                     .empty());

    // Both are in the history as file messages.
    frame->ShowHistory(1);
    QStringList files;
    for (TListBoxItemCall* item : frame->Items())
        if (item->Style() == "vela_item_history_file") files << item->FileName();
    EXPECT_TRUE(files.contains(unique));
    EXPECT_TRUE(files.contains(shotName));
}

TEST_F(PagesService, AnFtpServerGoneMidUploadIsAnErrorAndNothingIsAnnounced) {
    // Our own FTP server with the same account, stopped while the upload runs.
    const auto account = services_->AccountOf("ivanov");
    vela::test::ScratchDir ftpDir("pages-ftp");
    const fs::path users = ftpDir.path() / "users";
    // A users file with one line: FTP user, password and home folder, separated by tabs.
    std::ofstream(users) << account.ftpUser << '\t' << account.ftpPassword << '\t'
                         << (ftpDir.path() / "home").string() << '\n';
    const int port = vela::test::FreeTcpPort();
    vela::test::PeerProcess ftp;
    ASSERT_TRUE(
        ftp.start({"/usr/bin/python3", (vela::test::SourceDir() / "tests/peers/ftp/ftpd.py").string(),
                   "--listen", "127.0.0.1", "--port", std::to_string(port), "--users", users.string()},
                  ftpDir.path() / "ftpd.log"));
    // The server gets up to a minute to listen; a timeout shows its log.
    ASSERT_TRUE(vela::test::WaitForTcpPort(port, std::chrono::seconds(60)))
        << ReadFile(QString::fromStdString((ftpDir.path() / "ftpd.log").string())).toStdString();

    QTemporaryDir local;
    // 96 MiB, so the upload is still running when the first progress call stops the server.
    WriteFile(local.filePath("big.bin"), Pattern(96 * 1024 * 1024));
    core::TFtpUpload upload{{"127.0.0.1", port}, Q(account.ftpUser), Q(account.ftpPassword),
                            kIvanovID,           "X_big.bin",        local.filePath("big.bin")};
    std::atomic_bool stop{false};
    bool stopped = false;
    const auto result = core::UploadFileToFtp(
        upload,
        [&](qint64 done, qint64) {
            if (done > 0 && !stopped) {
                stopped = true;
                // The server is stopped with no grace at the first progress call that has sent
                // bytes. The flag keeps this to one stop.
                ftp.stop(std::chrono::milliseconds(0));
            }
        },
        stop);
    EXPECT_TRUE(stopped);
    // Not sent and not cancelled: the server going away is reported as an error with its own text.
    EXPECT_FALSE(result.Sent);
    EXPECT_FALSE(result.Cancelled);
    EXPECT_FALSE(result.Error.isEmpty());

    // Through the page, to the stopped server: a clear error, the item gone, nothing announced.
    const std::string before = Scalar("select count(*) from DevFileSends");
    // Sends from the page now go to the stopped server instead of the service's own.
    port_->ftpServer = QStringLiteral("127.0.0.1:%1").arg(port);
    auto frame = Frame();
    QSignalSpy finished(frame.get(), &TFrame_Jabber::TransferFinished);
    frame->SendFileOnFtp(local.filePath("big.bin"));
    ASSERT_TRUE(finished.wait(120000));
    ASSERT_EQ(notices_.size(), 1);
    // One error notice whose text starts with the failure line and a CRLF. The item is removed and
    // the service records no new send.
    EXPECT_TRUE(notices_[0].startsWith("E:Файл не отправлен.\r\n")) << notices_[0].toStdString();
    EXPECT_TRUE(frame->Items().isEmpty());
    EXPECT_EQ(Scalar("select count(*) from DevFileSends"), before);
}

TEST_F(PagesService, CancellingAnUploadReportsItAndAnnouncesNothing) {
    QTemporaryDir local;
    WriteFile(local.filePath("big.bin"), Pattern(64 * 1024 * 1024));
    const std::string before = Scalar("select count(*) from DevFileSends");
    auto frame = Frame();
    QSignalSpy finished(frame.get(), &TFrame_Jabber::TransferFinished);
    frame->SendFileOnFtp(local.filePath("big.bin"));
    ASSERT_NE(frame->CurrentSendItem(), nullptr);
    // Cancelled right after the send starts, while the 64 MiB file is still going.
    frame->CurrentSendItem()->CancelButton()->click();
    ASSERT_TRUE(finished.wait(120000));
    // A cancel gives one information notice, not an error, and nothing is announced.
    EXPECT_EQ(notices_, QStringList{"I:Отправка файла отменена"});
    EXPECT_TRUE(frame->Items().isEmpty());
    EXPECT_EQ(Scalar("select count(*) from DevFileSends"), before);
}

TEST_F(PagesService, PagePicturesComeOnlyFromTheServicesOwnOriginAndAreLimited) {
    // Every other address points at a listener of ours: a connection to it would be a fetch.
    QTcpServer foreign;
    ASSERT_TRUE(foreign.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Any connection to this listener is counted and closed at once. A non-zero count would mean a
    // refused address was fetched.
    QObject::connect(&foreign, &QTcpServer::newConnection, &foreign, [&] {
        ++connections;
        delete foreign.nextPendingConnection();
    });
    const QString own = "https://" + core::ConnectSettings.Server;
    const QString other = QString::number(foreign.serverPort());
    const QStringList refused = {
        "https://127.0.0.1:" + other + "/a.png",  // another host
        "https://localhost:" + other + "/b.png",  // the same host on another port
        "http://localhost:" + other + "/c.png",   // without TLS
        "//127.0.0.1:" + other + "/d.png",        // another host without a scheme
    };
    // One absolute picture on the service's own origin and one relative path to a file that is not
    // there, before the four foreign addresses.
    QString html = "<p><img src='" + own + "/images/holiday-banner.png'><img src='/images/missing.png'>";
    for (const QString& address : refused)
        html += "<img src='" + address + "'>";
    TSafeTextBrowser view;
    view.SetImageOrigin(core::ConnectSettings.Server, core::ConnectSettings.CAFile);
    QSignalSpy arrived(view.Images(), &TPageImageLoader::Arrived);
    view.setHtml(html + "</p>");
    view.resize(500, 300);
    view.show();
    // Two arrivals are awaited, while only the banner appears in Fetched below.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 120000);
    QApplication::processEvents();
    EXPECT_EQ(view.Images()->Fetched(), QStringList{own + "/images/holiday-banner.png"});
    const QImage shown =
        view.document()
            ->resource(QTextDocument::ImageResource, QUrl(own + "/images/holiday-banner.png"))
            .value<QImage>();
    // The banner is put into the document at 160 by 90.
    EXPECT_EQ(shown.size(), QSize(160, 90));
    for (const QString& address : refused)
        EXPECT_TRUE(view.Refused.contains(address)) << address.toStdString();
    // None of the refused addresses was even connected to.
    EXPECT_EQ(connections, 0);
    test::SaveShot(&view, "page_pictures_service");

    // A picture longer than the limit is refused, not cut.
    std::atomic_bool stop{false};
    // A 100-byte limit, below the banner's size, gives no bytes and an error mentioning "longer".
    const core::TPageImageResult cut = core::DownloadPageImage(QUrl(own + "/images/holiday-banner.png"),
                                                               core::ConnectSettings.CAFile, stop, 100);
    EXPECT_TRUE(cut.Bytes.isEmpty());
    EXPECT_TRUE(cut.Error.contains("longer")) << cut.Error.toStdString();
    // Verified like every download: without the service's CA the picture does not come.
    const core::TPageImageResult unverified =
        core::DownloadPageImage(QUrl(own + "/images/holiday-banner.png"), QString(), stop);
    EXPECT_TRUE(unverified.Bytes.isEmpty());
}

TEST_F(PagesService, NewsLinkOfTheClientsSchemeReachesItAndOpensTheArticle) {
    // Kept alive for the whole test, so articles find the data package.
    test::PackageFolder package;  // articles open with the data package in place
    TFrame_News news(port_.get());
    news.resize(760, 480);
    news.SetPage(infoList);
    ASSERT_GE(news.List()->count(), 2);
    // Each list row keeps its article id under Qt::UserRole.
    const QString first = news.List()->item(0)->data(Qt::UserRole).toString();
    news.ShowInformationOnID(first);
    EXPECT_EQ(news.Page(), infoDetail);
    EXPECT_TRUE(news.View()->toHtml().contains(
        "velaportal://information:1F000000-0000-4000-8000-000000000002", Qt::CaseInsensitive));
    news.show();
    QApplication::processEvents();
    test::SaveShot(&news, "news_detail_service");
    QSignalSpy portal(&news, &TFrame_News::PortalLinkClicked);
    // A link of the client's own scheme emits PortalLinkClicked with its kind and id.
    news.LinkClicked("velaportal://information:1F000000-0000-4000-8000-000000000002");
    ASSERT_TRUE(portal.wait(10000));
    EXPECT_EQ(portal[0][0].toString(), "information");
    // The id comes out in lower case, although the link has it in upper case.
    EXPECT_EQ(portal[0][1].toString(), "1f000000-0000-4000-8000-000000000002");
    EXPECT_FALSE(news.DetailSubject()->text().isEmpty());
    // The linked article's subject is shown, not the one of the article opened first.
    EXPECT_NE(news.DetailSubject()->text(), "Новая версия клиента");
    // The holiday article shows its picture from the service itself.
    QSignalSpy pictures(news.View()->Images(), &TPageImageLoader::Arrived);
    // The picture may have been counted already while the article was shown; otherwise it is
    // awaited up to a minute.
    ASSERT_TRUE(pictures.count() > 0 || pictures.wait(60000));
    // The second argument of Arrived is true when the picture came.
    EXPECT_TRUE(pictures[0][1].toBool());
    EXPECT_EQ(news.View()->Images()->Fetched(),
              QStringList{"https://" + core::ConnectSettings.Server + "/images/holiday-banner.png"});
    QApplication::processEvents();
    test::SaveShot(&news, "news_article_picture_service");

    TFrame_Services services(port_.get());
    services.resize(760, 480);
    services.SetPage(infoList);
    EXPECT_GT(services.List()->count(), 0);
    services.show();
    QApplication::processEvents();
    test::SaveShot(&services, "services_service");
    TFrame_Statistics statistics(port_.get());
    statistics.resize(760, 480);
    statistics.SetPage(infoList);
    EXPECT_GT(statistics.Incidents()->count(), 0);
    statistics.ShowStatistics(true);
    statistics.show();
    QApplication::processEvents();
    test::SaveShot(&statistics, "statistics_service");
}

TEST_F(PagesService, SignInRegistrationAndRecoveryRoundsThroughTheService) {
    // Signed out first, so the sign-in below goes through the dialog and its hook.
    client_->UnLogin();
    EXPECT_FALSE(core::Var()._UserAuthorized);
    core::TStoreAccountRequests requests;
    TAccountHooks hooks;
    hooks.Requests = &requests;
    // Settings are saved before the login, so the login uses what the dialog entered.
    hooks.SignIn = [this] {
        client_->ITiva_SaveSettings();
        client_->ITiva_Login();
    };
    QStringList errors;
    hooks.ShowError = [&](QWidget*, const QString& text) { errors << text; };
    // The hooks are global to the account dialogs, and they are cleared again at the end of this
    // test.
    SetAccountHooks(hooks);

    TfmAuth auth(false);
    auth.Login()->setText("ivanov");
    auth.Password()->setText(Q(services_->AccountOf("ivanov").password));
    auth.SignInButton()->click();
    EXPECT_TRUE(core::Var()._UserAuthorized);
    EXPECT_EQ(core::Var()._UserSettings.UserID, kIvanovID);

    requests.LoadProducts();
    // The known products of the type at index 1 (the seed holds types 1 and 2).
    const QStringList names = requests.ProductNames(1);
    ASSERT_FALSE(names.isEmpty());
    EXPECT_TRUE(names.contains("Кассовый аппарат"));
    TfmRegistration registration;
    registration.Field("FIO")->setText("Сидоренко Олег");
    registration.Field("EMail")->setText("oleg@example.org");
    registration.Field("PhoneNumber")->setText("+7 900 111-22-33");
    registration.Field("Organisation")->setText("ИП Сидоренко");
    TFrame_ProductItem* product = registration.AddProduct();
    product->TypeBox()->setCurrentIndex(1);
    // Picking the type fills the name box with that type's products, in the same order as
    // ProductNames.
    EXPECT_EQ(product->NameBox()->itemText(0), names.first());
    product->NameBox()->setEditText(names.first());
    product->NumberEdit()->setText("REG-77");
    registration.SubmitButton()->click();
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(registration.result(), QDialog::Accepted);
    EXPECT_EQ(Scalar("select Organisation from Registrations where EMail = 'oleg@example.org'"),
              "ИП Сидоренко");
    EXPECT_EQ(Scalar("select RegNumber from ObjectsOnRegistration where RegNumber = 'REG-77'"), "REG-77");

    // The ORM's user name before recovery, to check that the session's credentials come back
    // afterwards.
    const QString login = store::ORMManager().UserName();
    TfmRecoveryPassword recovery;
    recovery.Field("FIO")->setText("Иванов Иван");
    recovery.Field("EMail")->setText("ivanov@example.org");
    recovery.Field("PhoneNumber")->setText("123");
    recovery.Field("Login")->setText("ivanov");
    recovery.SubmitButton()->click();
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(recovery.result(), QDialog::Accepted);
    EXPECT_EQ(Scalar("select Login from RecoveryPassword where EMail = 'ivanov@example.org'"), "ivanov");
    // Recovery sends its request under other credentials, and the session's user name must be the
    // same afterwards.
    EXPECT_EQ(store::ORMManager().UserName(), login);  // the session's credentials are back
    SetAccountHooks({});
}

}  // namespace
}  // namespace vela::ui

int main(int argc, char** argv) {
    // Set before QApplication is made, so every widget renders without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The stylesheet is applied before any test, so saved shots and measured widths match the
    // running program.
    vela::ui::ApplyStyleSheet(app);  // the pages look as the window shell shows them
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
