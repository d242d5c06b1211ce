// The diagnostics window against the whole local service: a named user signed in by the real
// session controller, every lamp lit while each server answers; each server frozen in turn
// (SIGSTOP, so the probe hangs until its time-out while the window keeps running) turns its lamps
// off with a text that says why; the report saved to a file and sent as a record to the service.
#include "client/core/ConnectSettings.h"
#include "client/core/DiagnosticsReport.h"
#include "client/core/SessionController.h"
#include "client/core/SessionService.h"
#include "client/core/SessionState.h"
#include "client/store/orm_Manager.h"
#include "client/ui/CalloutHint.h"
#include "client/ui/DiagnosticsWindow.h"
#include "client/ui/Looks.h"
#include "support/LocalServices.h"
#include "support/PeerProcess.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vela::ui {
namespace {

using namespace vela::core;
using namespace vela::core::test;
namespace fs = std::filesystem;

QApplication& App() {
    static int argc = 1;
    static char name[] = "diagnostics_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::string CmdLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

constexpr int kProbeTimeoutMs = 4000;

class Diagnostics : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        App();
        sandbox_ = std::make_unique<ClientSandbox>("diagnostics");
        InitUiResources();
        ApplyStyleSheet(App());
        InitHintSetting();
        services_.Start(sandbox_->path() / "services");
    }
    static void TearDownTestSuite() {
        services_.running.reset();
        DoneHint();
        sandbox_.reset();
    }

    void SetUp() override {
        if (services_.Skip()) GTEST_SKIP() << services_.why;
        ASSERT_NE(services_.running, nullptr) << services_.why;
        UseService(*services_.running);
        client_ = sandbox_->NewClient();
    }
    void TearDown() override {
        for (pid_t pid : frozen_)
            ::kill(pid, SIGCONT);
        client_.reset();
        vela::store::FreeORMManager();
    }

    void SignIn(const std::string& login) {
        vela::core::test::SignIn(*client_, QString::fromStdString(login),
                                 QString::fromStdString(services_->AccountOf(login).password));
        ASSERT_TRUE(QTest::qWaitFor([] { return Var()._ChatAvailable && Var()._CallsAvailable; }, 120000))
            << "chat " << Var()._ChatAvailable << " phone " << Var()._CallsAvailable;
    }

    TDiagnosticsEnvironment Env() const {
        TDiagnosticsEnvironment env;
        env.TimeoutMs = kProbeTimeoutMs;  // the test request goes where the signed-in exchange does
        return env;
    }

    // Opens the window, waits for the probes, and keeps a picture of it.
    std::unique_ptr<TfmDiagnostics> Open(const std::string& shot) { return Open(shot, Env()); }
    std::unique_ptr<TfmDiagnostics> Open(const std::string& shot, const TDiagnosticsEnvironment& env) {
        auto window = std::make_unique<TfmDiagnostics>(env);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QSignalSpy ready(window.get(), &TfmDiagnostics::Ready);
        window->show();
        window->ReadValues();
        EXPECT_TRUE(window->findChild<QProgressBar*>("pbProbes")->isVisible()) << "no progress while probing";
        EXPECT_TRUE(QTest::qWaitFor([&] { return ready.count() == 1; }, 120000));
        const fs::path shots = vela::test::BinaryDir() / "screenshots" / "diagnostics";
        fs::create_directories(shots);
        window->grab().save(QString::fromStdString((shots / (shot + ".png")).string()));
        return window;
    }

    // Freezes every server process whose command line holds `what`, with the processes it forked
    // (the launcher keeps watching them and would stop everything if one ended).
    void Freeze(const std::string& what) {
        std::vector<pid_t> roots;
        for (pid_t pid : services_->ServerPids())
            if (CmdLine(pid).find(what) != std::string::npos) roots.push_back(pid);
        ASSERT_FALSE(roots.empty()) << "no server process for " << what;
        std::vector<pid_t> all = roots;
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const pid_t pid = std::stoi(name);
                if (std::find(all.begin(), all.end(), pid) != all.end()) continue;
                std::ifstream status(entry.path() / "status");
                std::string line;
                while (std::getline(status, line))
                    if (line.rfind("PPid:", 0) == 0) {
                        if (std::find(all.begin(), all.end(), std::stoi(line.substr(5))) != all.end()) {
                            all.push_back(pid);
                            grew = true;
                        }
                        break;
                    }
            }
        }
        for (pid_t pid : all)
            if (::kill(pid, SIGSTOP) == 0) frozen_.push_back(pid);
    }

    static std::string Lamps(const TfmDiagnostics& w) {
        std::string out;
        for (int r = 0; r < drRowCount; ++r)
            out += std::to_string(w.Values().lamps.available[r].lit) +
                   std::to_string(w.Values().lamps.signedIn[r].lit);
        return out;
    }

    static inline std::unique_ptr<ClientSandbox> sandbox_;
    static inline SuiteServices services_;
    std::unique_ptr<TClient> client_;
    std::vector<pid_t> frozen_;
};

TEST_F(Diagnostics, LampsFollowEachServerAsItIsFrozen) {
    SignIn("ivanov");
    auto window = Open("all-up");
    const auto& v = window->Values();
    EXPECT_EQ(Lamps(*window), "1111111111");
    EXPECT_EQ(v.Login, "ivanov");
    EXPECT_FALSE(v.Id.isEmpty());
    EXPECT_NE(v.Id, "-");
    EXPECT_EQ(window->findChild<QLabel*>("lbVersionComponent")->text(), "3");
    EXPECT_TRUE(window->findChild<QLabel*>("lbMem")->text().endsWith(" (всего/доступно)"));
    EXPECT_TRUE(window->findChild<QLabel*>("lbDisc")->text().startsWith("/ "));
    EXPECT_EQ(LookOf(window->findChild<QLabel*>("pXMPPEnabled")), "vela_check_ok");
    EXPECT_TRUE(Var()._ServerAvailable);
    window.reset();

    // Frozen one after another, the rows before staying dark. Whether a server is there is asked of
    // the server; whether we are signed in is the session's: the chat's lamp goes dark once its
    // keep-alive has gone unanswered, while the phone stays registered until its registration
    // runs out, so its signed-in lamp ('?') is compared with the session the window read.
    const struct {
        const char* process;
        const char* lamps;
        const char* lamp;
        TDiagRow row;
        bool (*settled)();
    } steps[] = {
        {"ejabberd", "1111001111", "pXMPPEnabled", drXMPP, [] { return !Var()._ChatAvailable; }},
        {"kamailio", "110?001111", "pVOIPEnabled", drVOIP, nullptr},
        {"ftpd.py", "110?000011", "pFilesEnabled", drFiles, nullptr},
        {"vela-devservice", "010?000011", "pAuthEnabled", drAuth, nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.process);
        Freeze(step.process);
        if (step.settled) {
            ASSERT_TRUE(QTest::qWaitFor(step.settled, 180000))
                << "the session did not notice the frozen server";
        }
        // The window keeps handling events while the probe of the frozen server waits.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(100);
        window = Open(std::string("frozen-") + step.process);
        EXPECT_GT(ticks, 5) << "the event loop stalled while a probe hung";
        std::string expected = step.lamps;
        std::replace(expected.begin(), expected.end(), '?',
                     window->Values().session.callsAvailable ? '1' : '0');
        EXPECT_EQ(Lamps(*window), expected);
        const TLamp& lamp = window->Values().lamps.available[step.row];
        EXPECT_FALSE(lamp.text.isEmpty()) << "a dark lamp says why";
        auto* control = window->findChild<QLabel*>(step.lamp);
        EXPECT_EQ(LookOf(control), "vela_check_no");
        EXPECT_EQ(control->property("lampText").toString(), lamp.text);
        if (step.row == drVOIP) {  // the phone still holds its last answer: that alone would say "there"
            EXPECT_FALSE(window->Values().session.lastSIPResultMsg.isEmpty());
        }
        window.reset();
    }
    EXPECT_FALSE(Var()._ServerAvailable);
    for (pid_t pid : frozen_)
        ::kill(pid, SIGCONT);
    frozen_.clear();
    ASSERT_TRUE(QTest::qWaitFor([] { return Var()._ChatAvailable && Var()._CallsAvailable; }, 180000))
        << "chat " << Var()._ChatAvailable << " phone " << Var()._CallsAvailable;
    window = Open("thawed");
    EXPECT_EQ(Lamps(*window), "1111111111");
}

TEST_F(Diagnostics, ReportIsSavedAndSentAsARecord) {
    SignIn("ivanov");
    const fs::path saved = sandbox_->path() / "Vela_Dignostics.txt";
    TDiagnosticsEnvironment env = Env();
    int asked = 0;
    bool confirm = false;
    QString chosen;
    env.AskContact = [&](QWidget*, const QString& caption, TContactData& data) {
        ++asked;
        EXPECT_TRUE(caption == "Сохранить в файл" || caption == "Отправить на ЛК") << caption.toStdString();
        data = {"Иванов Иван", "ivanov@example.org", "+7 900 000-00-00"};
        return confirm;
    };
    env.AskSaveFile = [&](QWidget*) { return chosen; };
    auto window = Open("report", env);
    QSignalSpy closed(window.get(), &TfmDiagnostics::Closed);

    // Cancelling the contact form or the file choice writes nothing and keeps the window.
    window->btnSaveFileClick();
    confirm = true;
    window->btnSaveFileClick();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_EQ(closed.count(), 0);

    chosen = QString::fromStdString(saved.string());
    window->btnSaveFileClick();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed[0][0].toBool());
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith("\r\n"));
    const QStringList lines = text.left(text.size() - 2).split("\r\n");
    ASSERT_EQ(lines.size(), 23);
    EXPECT_EQ(lines.count(QString()), 4);
    EXPECT_EQ(lines[0], "Имя пользователя: \tИванов Иван");
    EXPECT_EQ(lines[2], "Номер телефона пользователя: \t+7 900 000-00-00");
    EXPECT_EQ(lines[7], "Логин: \tivanov");
    EXPECT_EQ(lines[16], "Сервер авторизации: \tДоступен: 1 \tАвторизован: 1");
    EXPECT_TRUE(lines[22].startsWith("Время ответа сервера на Ping: \t")) << lines[22].toStdString();
    EXPECT_TRUE(lines[22].endsWith(" msec."));

    window = Open("report-send", env);
    QSignalSpy sent(window.get(), &TfmDiagnostics::Closed);
    window->btnSendEmailClick();
    ASSERT_EQ(sent.count(), 1);
    // The record is in the service's store, with the report and the contact data.
    fs::path store;
    for (const auto& entry : fs::recursive_directory_iterator(services_->Folder()))
        if (entry.path().filename() == "devservice.s3db") store = entry.path();
    ASSERT_FALSE(store.empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select FIO, Email, TextDiagnostics, Completed from Diagnostics", -1,
                                 &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), "Иванов Иван");
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))),
              "ivanov@example.org");
    const QString record = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    EXPECT_TRUE(record.startsWith("Имя пользователя: \tИванов Иван\r\n")) << record.left(80).toStdString();
    EXPECT_TRUE(record.contains("Сервер XMPP: \tДоступен: 1"));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A data service that takes the connection and never answers: closing the window does not wait for
// the probe, which is still waiting when the window is gone, and ends once the server goes away.
TEST(DiagnosticsHang, ClosingWhileAProbeHangsDoesNotWait) {
    App();
    Session().Reset();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    TDiagnosticsEnvironment env;
    env.DataUrl = QStringLiteral("https://127.0.0.1:%1/soap/IORMExchange").arg(ntohs(address.sin_port));
    env.TimeoutMs = 600000;  // longer than the test: only the server going away ends the probe

    auto* window = new TfmDiagnostics(env);
    QSignalSpy gone(window, &QObject::destroyed);
    window->show();
    window->ReadValues();
    const int peer = ::accept(listener, nullptr, nullptr);  // the probe has connected and waits
    ASSERT_GE(peer, 0);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.count() == 1; }, 60000));
    EXPECT_EQ(RunningProbes(), 1) << "the probe is still waiting for the silent server";
    char byte = 0;
    EXPECT_NE(::recv(peer, &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "the probe gave up early";
    ::close(peer);
    ::close(listener);
    EXPECT_TRUE(QTest::qWaitFor([] { return RunningProbes() == 0; }, 60000));
}

// Values that need no service: the anonymous look of the rows and the gigabyte figures.
TEST(DiagnosticsValues, AnonymousRowsAndGigabytes) {
    TSessionFacts anonymous;
    TProbeResults probes;
    probes.data.reached = probes.chat.reached = probes.sip.reached = true;
    const TDiagnosticsLamps l = WorkOutLamps(anonymous, probes);
    const QString only = QString::fromUtf8(kOnlySignedIn);
    EXPECT_FALSE(l.available[drVNC].lit);
    EXPECT_EQ(l.available[drVNC].text, only);
    EXPECT_FALSE(l.signedIn[drVNC].lit);
    EXPECT_FALSE(l.available[drFiles].lit) << "no FTP credentials: no file transfer";
    EXPECT_EQ(l.signedIn[drFiles].text, only);
    EXPECT_EQ(l.signedIn[drXMPP].text, only);
    EXPECT_FALSE(l.signedIn[drAuth].lit);

    // A named user's rows with hung servers: the signed-in lamps follow the session, the available
    // lamps of the phone, the chat and a configured relay the servers' answers, since the session
    // keeps its last answer while a server hangs.
    TSessionFacts named;
    named.namedUser = named.callsAvailable = named.chatAvailable = true;
    named.lastSIPResultMsg = "200 OK";
    named.jabberAuthResult = "OK";
    TProbeResults hung;
    hung.data.text = hung.sip.text = hung.chat.text = hung.relay.text = "нет ответа";
    hung.relayTried = hung.ftpTried = true;
    const TDiagnosticsLamps h = WorkOutLamps(named, hung);
    const struct {
        TDiagRow row;
        bool available, signedIn;
        const char* availableText;
    } rows[] = {{drAuth, false, true, "нет ответа"},
                {drVOIP, false, true, "нет ответа"},
                {drXMPP, false, true, "нет ответа"},
                {drFiles, false, false, "Сервер передачи файлов не ответил"},
                {drVNC, false, true, "нет ответа"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(h.available[r.row].lit, r.available);
        EXPECT_EQ(h.signedIn[r.row].lit, r.signedIn);
        EXPECT_EQ(h.available[r.row].text, r.availableText);
    }
    EXPECT_EQ(h.signedIn[drVOIP].text, "200 OK");
    EXPECT_EQ(h.signedIn[drFiles].text, "Сервер передачи файлов не ответил") << "signed in, yet no server";
    // No unlit lamp is left without a word of why, whatever the session and the probes.
    TSessionFacts silent;
    silent.namedUser = true;
    for (const TDiagnosticsLamps& lamps :
         {l, h, WorkOutLamps(silent, TProbeResults{}), WorkOutLamps(anonymous, TProbeResults{})})
        for (int r = 0; r < drRowCount; ++r) {
            EXPECT_TRUE(lamps.available[r].lit || !lamps.available[r].text.isEmpty()) << r;
            EXPECT_TRUE(lamps.signedIn[r].lit || !lamps.signedIn[r].text.isEmpty()) << r;
        }
    named.lastSIPError = "408 Request Timeout";
    EXPECT_EQ(WorkOutLamps(named, hung).available[drVOIP].text, "408 Request Timeout")
        << "the phone's own error first";
    TProbeResults up;
    up.data.reached = up.sip.reached = up.chat.reached = up.ftp.reached = up.ftpTried = true;
    const TDiagnosticsLamps u = WorkOutLamps(named, up);  // no relay configured: the rights alone
    for (int r = 0; r < drRowCount; ++r) {
        EXPECT_TRUE(u.available[r].lit) << r;
        EXPECT_TRUE(u.signedIn[r].lit) << r;
    }
    EXPECT_TRUE(u.signedIn[drFiles].text.isEmpty());

    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "GB"},
                 {500ull << 20, "GB"},
                 {600ull << 20, "1GB"},
                 {16ull << 30, "16GB"},
                 {(2048ull << 30) + (700ull << 20), "2,049GB"}};
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto& s : sizes)
        EXPECT_EQ(GigabyteText(s.bytes), s.text) << s.bytes;
    QLocale::setDefault(QLocale::system());

    EXPECT_EQ(OsReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(OsReleaseName("NAME='Alpine'\n"), "Alpine");
    EXPECT_EQ(OsReleaseName(""), "");
    QString host;
    int port = 0;
    for (const auto& [text, h, p] :
         std::vector<std::tuple<QString, QString, int>>{{"ftp.example", "ftp.example", 21},
                                                        {"ftp.example:2121", "ftp.example", 2121},
                                                        {"ftp.example:x", "ftp.example", 21}}) {
        SplitHostPort(text, 21, host, port);
        EXPECT_EQ(host, h);
        EXPECT_EQ(port, p) << text.toStdString();
    }
}

}  // namespace
}  // namespace vela::ui

TEST(DiagnosticsValues, ARunningCallAddsItsQualityToTheReport) {
    vela::core::TDiagnosticsValues v;
    const QString plain = vela::core::DiagnosticsText(v);
    EXPECT_FALSE(plain.contains("Звонок")) << "no call, no line";
    v.session.callQuality = "line 1: received 250 packets, lost 0 (0.0 %), jitter 2.1 ms; round trip 12 ms";
    const QString withCall = vela::core::DiagnosticsText(v);
    EXPECT_TRUE(withCall.startsWith(plain.left(plain.size() - 2)));
    EXPECT_TRUE(
        withCall.endsWith("\r\nЗвонок: \tline 1: received 250 packets, lost 0 (0.0 %), jitter 2.1 ms; "
                          "round trip 12 ms\r\n"))
        << withCall.right(120).toStdString();
}
