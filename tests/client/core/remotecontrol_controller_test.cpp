// Remote control on the session controller: the development data service for sign-in and history,
// the relay on loopback with the service's certificate, the sharing library loaded by the controller
// on one Xvfb screen and the consultant's viewing library on another.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <deque>
#include <memory>
#include <thread>

#include "SessionService.h"
#include "client/core/ConnectSettings.h"
#include "client/core/JabberCmd.h"
#include "client/core/RemoteControlRules.h"
#include "client/core/SessionController.h"
#include "client/remote/sharing/RelayLink.h"
#include "client/store/PackageSignature.h"
#include "client/store/VelaDataSupport.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Manager.h"
#include "tools/vela-relay/RelayServer.h"

#include "client/remote/SharingLibrary.h"
#include "client/remote/VirtualScreen.h"

using namespace vela::core;
using namespace vela::core::test;
using namespace std::chrono_literals;

namespace {

const QString kPetrovaID = "B0000000-0000-4000-8000-000000000001";
const QString kDesk = "petrova@localhost";
const QString kIvanovID = "C0000000-0000-4000-8000-000000000001";

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "remotecontrol_controller_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

vela::test::CallbackLog gConsultant, gCustomer;
void OnCustomer(const char* message, int code) {
    gCustomer.Add(message, code);
}
void OnConsultant(const char* message, int code) {
    gConsultant.Add(message, code);
}

// A window stand-in that answers the code dialog as the test says.
class DialogHost : public RecordingHost {
public:
    bool AskRemoteControlCode(bool onOperator, QString& code, const QString& notice) override {
        asked.push_back(onOperator);
        notices.push_back(notice);
        shownCode = code;
        if (onAsk) onAsk();
        if (!confirm) return false;
        if (onOperator) {
            code = typedCodes.empty() ? typedCode : typedCodes.front();
            if (!typedCodes.empty()) typedCodes.pop_front();
        }
        return true;
    }
    void CloseRemoteControlCode() override { ++closed; }
    void ShowMessage(const QString& title, const QString& text) override {
        boxes.push_back(title + "|" + text);
    }

    bool confirm = true;
    QString typedCode, shownCode;
    std::deque<QString> typedCodes;  // one per dialog, then typedCode
    std::vector<bool> asked;
    std::vector<QString> notices;
    int closed = 0;
    std::function<void()> onAsk;  // what happens while the dialog is open
    std::vector<QString> boxes;
};

class RemoteControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        App();
        sandbox_ = std::make_unique<ClientSandbox>("remotecontrol-controller");
        service_ = std::make_unique<DevService>();
        ASSERT_TRUE(service_->Start(sandbox_->path())) << service_->Log();
    }
    static void TearDownTestSuite() {
        service_.reset();
        sandbox_.reset();
    }

    void SetUp() override {
        ASSERT_NE(service_, nullptr);
        UseService(*service_);
        // The relay speaks with the data service's certificate, which the clients trust already.
        vela::relay::RelayOptions options;
        options.certFile = (service_->CAFile().parent_path() / "server.pem").string();
        options.keyFile = (service_->CAFile().parent_path() / "server.key").string();
        relay_ = std::make_unique<vela::relay::RelayServer>(options);
        relayThread_ = std::thread([this] { relay_->Run(relayStop_); });
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("VELA_SOAP_CA_FILE", service_->CAFile().c_str(), 1);  // the consultant's viewer
    }
    void TearDown() override {
        client_.reset();
        vela::store::FreeORMManager();
        sandbox_->ForgetKeptConsultants();
        relayStop_ = true;
        relayThread_.join();
    }

    void NewClient() {
        client_.reset();
        vela::store::FreeORMManager();
        client_ = sandbox_->NewClient();
        client_->SetHost(&host_);
        client_->SetRemoteLibraryDir(
            QString::fromStdString(std::filesystem::path(VELA_CONTROL_LIBRARY).parent_path().string()));
    }
    void SignIn(const QString& login, const QString& password) {
        NewClient();
        vela::core::test::SignIn(*client_, login, password);
    }
    // The consultant is online: signed in once and never signed out.
    void ConsultantOnline() {
        SignIn("petrova", "petrova-2026");
        ASSERT_TRUE(Var()._UserAuthorized);
    }
    void AssignConsultant() {
        QString fromJID, fromFIO, fromID, shown;
        int type = -1;
        client_->PrepareJabberMsgCmd(
            true, kDesk,
            CreateJabberCmd("paramsforcontact",
                            {"sipoperator", "jabberoperator", "operatorid", "operatorname", "operatorlogin"},
                            {"2000", kDesk, kPetrovaID, "Петрова Анна Сергеевна", "petrova"}),
            fromJID, fromFIO, fromID, shown, type);
    }
    void PointAtRelay() {
        Session().Edit()->_UserSettings.VNCserver = QString("127.0.0.1:%1").arg(relay_->Port());
    }
    // The customer signed in, served by the online consultant, his screen ready to be shared.
    void ServedCustomerWithAScreen() {
        ConsultantOnline();
        SignIn("ivanov", "ivanov-2026");
        AssignConsultant();
        PointAtRelay();
        std::string why;
        ASSERT_TRUE(customer.Start(320, 240, &why)) << why;
        ::setenv("DISPLAY", customer.Name().c_str(), 1);
    }
    QString ServerHistory() { return client_->GetHistoryByDate(1)->XML(); }
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
        return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
    }

    static inline std::unique_ptr<ClientSandbox> sandbox_;
    static inline std::unique_ptr<DevService> service_;
    // The screens outlive the controller and its libraries (TearDown ends them first).
    vela::test::VirtualScreen customer, consultant;
    std::unique_ptr<vela::relay::RelayServer> relay_;
    std::atomic<bool> relayStop_{false};
    std::thread relayThread_;
    DialogHost host_;
    std::unique_ptr<TClient> client_;
};

TEST_F(RemoteControl, WithoutAnAvailableConsultantNothingStarts) {
    SignIn("ivanov", "ivanov-2026");
    ASSERT_TRUE(Var()._UserAuthorized);
    client_->RemoteControlAction();
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0], "Удаленный доступ|Консультант в настоящее время недоступен.\n");
    EXPECT_TRUE(host_.asked.empty());
    EXPECT_EQ(client_->RemoteControlState(), rc_None);
}

TEST_F(RemoteControl, CancellingTheDialogWritesNothingAndEndingWhileWaitingUnloads) {
    ASSERT_NO_FATAL_FAILURE(ServedCustomerWithAScreen());

    host_.confirm = false;
    client_->RemoteControlAction();
    EXPECT_EQ(client_->RemoteControlState(), rc_None);
    EXPECT_FALSE(ServerHistory().contains("удаленн"));
    EXPECT_FALSE(client_->RemoteControlClientLoaded());

    host_.confirm = true;
    client_->RemoteControlAction();
    ASSERT_EQ(host_.asked, (std::vector<bool>{false, false}));
    EXPECT_TRUE(IsRemoteControlCode(host_.shownCode)) << host_.shownCode.toStdString();
    EXPECT_EQ(Var()._UserSettings.RemoteControl_Code, host_.shownCode);
    EXPECT_EQ(client_->RemoteControlState(), rc_ClientReady);
    EXPECT_TRUE(client_->RemoteControlClientLoaded());
    const auto session = static_cast<std::int32_t>(Var()._UserSettings.RemoteControl_Id);
    ASSERT_TRUE(WaitFor([&] { return relay_->IsWaiting(session); })) << "the sharer never reached the relay";

    client_->RemoteControlAction();  // the customer ends before anyone came
    EXPECT_EQ(client_->RemoteControlState(), rc_None);
    EXPECT_TRUE(client_->RemoteControlClientLoaded());  // not from inside the state change
    ASSERT_TRUE(WaitFor([&] { return !client_->RemoteControlClientLoaded(); }, 10s));
    ASSERT_TRUE(WaitFor([&] { return !relay_->IsWaiting(session); }));
    const QString history = ServerHistory();
    EXPECT_EQ(history.count("Завершено ожидание подключения консультанта для удаленного управления"), 1);
}

// Codes guessed at a waiting customer: after a handful the relay ends the wait, and the customer's
// history says why.
TEST_F(RemoteControl, AWaitTheRelayEndsAfterGuessedCodesIsRecordedWithTheReason) {
    ASSERT_NO_FATAL_FAILURE(ServedCustomerWithAScreen());
    client_->RemoteControlAction();
    ASSERT_EQ(client_->RemoteControlState(), rc_ClientReady);
    const auto session = static_cast<std::int32_t>(Var()._UserSettings.RemoteControl_Id);
    ASSERT_TRUE(WaitFor([&] { return relay_->IsWaiting(session); })) << "the sharer never reached the relay";

    const std::atomic<bool> never{false};
    for (int i = 0; i < vela::relay::PairingLimits{}.maxWrongCodesPerSharer; ++i) {
        vela::sharing::RelayLink guess("127.0.0.1", relay_->Port(), service_->CAFile().string());
        guess.SendHello({vela::sharing::RelayRole::View, session, "00000" + std::to_string(i)});
        const auto reply = guess.NextReply(never);
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->kind, vela::sharing::RelayReplyKind::No) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return client_->RemoteControlState() == rc_None; }));
    ASSERT_TRUE(WaitFor([&] { return !client_->RemoteControlClientLoaded(); }, 10s));
    const QString history = ServerHistory();
    EXPECT_EQ(history.count("Удаленный доступ прерван: слишком много попыток подключиться с неверным кодом, "
                            "начните удаленный доступ заново"),
              1)
        << history.toStdString();
}

// The data package the build makes, installed as the client installs it: the controller then takes
// the sharing library from the package folder, and that library reaches the relay.
TEST_F(RemoteControl, TheSharingLibraryComesFromTheInstalledPackage) {
    QFile zip(QStringLiteral(VELA_DATA_PACKAGE));
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly)) << VELA_DATA_PACKAGE;
    const QByteArray key = vela::store::NewPackageSigningKey();
    ::setenv("VELA_PACKAGE_PUBLIC_KEY", vela::store::PackagePublicKeyOf(key).toHex().constData(), 1);
    const QString folder = QString::fromStdString((sandbox_->path() / "Lib").string());
    vela::store::VelaDataSupport::SetPath(folder);
    vela::store::VelaDataSupport::Install(vela::store::SignPackage(zip.readAll(), key));
    ::unsetenv("VELA_PACKAGE_PUBLIC_KEY");
    ASSERT_TRUE(vela::store::VelaDataSupport::IsInstalled());
    EXPECT_EQ(vela::store::VelaDataSupport::LocalVersion(), 3);

    ConsultantOnline();
    SignIn("ivanov", "ivanov-2026");
    client_->SetRemoteLibraryDir(QString());  // as the program runs: no folder of its own given
    AssignConsultant();
    PointAtRelay();
    const QString library = folder + "/VNC/libvela_control.so";
    EXPECT_EQ(client_->RemoteControlClientLibrary(), library);
    // The consultant's side of an installed program takes its viewer from the same package; without
    // it there, as in the build tree, from beside the program.
    EXPECT_EQ(client_->RemoteControlViewerLibrary(), folder + "/VNC/libvela_viewer.so");
    ASSERT_TRUE(QFile::remove(folder + "/VNC/libvela_viewer.so"));
    EXPECT_EQ(client_->RemoteControlViewerLibrary(),
              QDir(QCoreApplication::applicationDirPath()).filePath("libvela_viewer.so"));
    std::string why;
    ASSERT_TRUE(customer.Start(320, 240, &why)) << why;
    ::setenv("DISPLAY", customer.Name().c_str(), 1);

    client_->RemoteControlAction();
    ASSERT_EQ(client_->RemoteControlState(), rc_ClientReady);
    ASSERT_TRUE(client_->RemoteControlClientLoaded());
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLocal8Bit(maps.readAll()).contains(library)) << "not mapped from the package";
    const auto session = static_cast<std::int32_t>(Var()._UserSettings.RemoteControl_Id);
    ASSERT_TRUE(WaitFor([&] { return relay_->IsWaiting(session); })) << "the sharer never reached the relay";

    client_->RemoteControlAction();
    ASSERT_TRUE(WaitFor([&] { return !client_->RemoteControlClientLoaded(); }, 10s));
    vela::store::VelaDataSupport::SetPath(QString());
}

TEST_F(RemoteControl, ConnectedSessionEndedByTheConsultantIsRecordedAndUnloaded) {
    ASSERT_NO_FATAL_FAILURE(ServedCustomerWithAScreen());
    std::string why;
    ASSERT_TRUE(consultant.Start(640, 480, &why)) << why;
    customer.DrawQuadrants(320, 240);

    client_->RemoteControlAction();
    ASSERT_EQ(client_->RemoteControlState(), rc_ClientReady);
    const auto session = static_cast<std::int32_t>(Var()._UserSettings.RemoteControl_Id);
    ASSERT_TRUE(WaitFor([&] { return relay_->IsWaiting(session); }));

    // The consultant computes the number from the customer's SIP number and types the code.
    vela::test::SharingLibrary viewer(VELA_VIEWER_LIBRARY);
    ASSERT_TRUE(viewer.Loaded());
    viewer.SetCallBackFunc(OnConsultant);
    ::setenv("DISPLAY", consultant.Name().c_str(), 1);
    ASSERT_TRUE(viewer.Connect("127.0.0.1", relay_->Port(), RemoteControlSessionOf(Var()._SIPSettings.User),
                               host_.shownCode.remove(' ').toLatin1().constData()));
    ASSERT_TRUE(WaitFor([&] { return client_->RemoteControlState() == rc_Connected; }));
    ASSERT_TRUE(gConsultant.WaitFor(1, 60s));
    ASSERT_TRUE(consultant.WaitForWindowClass("vela-viewer", 60s));

    EXPECT_TRUE(viewer.Disconnect());
    ASSERT_TRUE(WaitFor([&] { return client_->RemoteControlState() == rc_None; }));
    ASSERT_TRUE(WaitFor([&] { return !client_->RemoteControlClientLoaded(); }, 10s));
    const QString history = ServerHistory();
    EXPECT_TRUE(history.contains("Консультант подключился к Вашему компьютеру")) << history.toStdString();
    EXPECT_TRUE(history.contains(QRegularExpression(
        "Консультант завершил удаленное управление \\(время соединения 00:00:[0-5][0-9]\\)")))
        << history.toStdString();
}

TEST_F(RemoteControl, TheOperatorAnswersAReadyCustomerWithTheTypedCode) {
    SignIn("petrova", "petrova-2026");
    ASSERT_TRUE(client_->IsOperator());
    PointAtRelay();
    // Taken into service from a live chat message, which names the customer by chat address only: the
    // workplace learns his id, chat, phone and name from the service.
    client_->BeginService("ivanov@localhost", "ivanov@localhost");
    EXPECT_EQ(client_->ServiceUserID(), "C0000000-0000-4000-8000-000000000001");
    EXPECT_EQ(Var()._PersonalPhoneNumber, "1001");
    EXPECT_EQ(Var()._PersonalJabberNumber, "ivanov@localhost");
    EXPECT_EQ(Var()._PersonalUserFIO, "Иванов Иван Иванович");
    {
        // The consultant's own command to the customer is shown to him but leaves his values.
        QString fromJID, fromFIO, fromID, shown;
        int type = -1;
        client_->PrepareJabberMsgCmd(
            false, "ivanov@localhost",
            CreateJabberCmd("paramsforcontact", {"sipoperator", "operatorid"}, {"2000", kPetrovaID}) +
                "Вас обслуживает консультант",
            fromJID, fromFIO, fromID, shown, type);
        EXPECT_EQ(type, hmtConnectedMsg);
        EXPECT_EQ(Var()._PersonalPhoneNumber, "1001");
        EXPECT_TRUE(Var()._PersonalUserID.isEmpty());
    }
    std::string why;
    ASSERT_TRUE(customer.Start(320, 240, &why)) << why;
    ASSERT_TRUE(consultant.Start(640, 480, &why)) << why;

    // The customer's side shares with the code it read out.
    vela::test::SharingLibrary control(VELA_CONTROL_LIBRARY);
    ASSERT_TRUE(control.Loaded());
    struct EndSharing {
        vela::test::SharingLibrary& library;
        ~EndSharing() { library.Disconnect(); }  // before its screen goes away, whatever happened
    } endSharing{control};
    control.SetCallBackFunc(OnCustomer);  // the library may still hold a controller's callback
    ::setenv("DISPLAY", customer.Name().c_str(), 1);
    ASSERT_TRUE(control.Connect("127.0.0.1", relay_->Port(), 1001 ^ 69767107, "471285"));
    ASSERT_TRUE(WaitFor([&] { return relay_->IsWaiting(1001 ^ 69767107); }));

    ::setenv("DISPLAY", consultant.Name().c_str(), 1);
    host_.typedCode = "47 12 85";
    QSignalSpy rows(client_.get(), &TClient::OnJabberMsgPrepared);
    // The consultant's chat gets the session's rows in his own words (texts by kind).
    const auto remoteRows = [&] {
        QStringList texts;
        for (const QList<QVariant>& args : rows)
            if (args[1].toInt() == hmtRemote) texts << args[5].toString();
        return texts;
    };
    QString fromJID, fromFIO, fromID, shown;
    int type = -1;
    client_->PrepareJabberMsgCmd(
        true, "ivanov@localhost",
        "[cmd=remotecontroluserready]Удаленный доступ. Ожидание подключения консультанта", fromJID, fromFIO,
        fromID, shown, type);
    EXPECT_EQ(type, hmtServiceMsg);
    EXPECT_TRUE(host_.asked.empty());  // the dialog opens after the message has been handled
    ASSERT_TRUE(WaitFor([&] { return client_->RemoteControlViewerLoaded(); }));
    EXPECT_EQ(host_.asked, std::vector<bool>{true});
    ASSERT_TRUE(consultant.WaitForWindowClass("vela-viewer", 60s)) << "no viewer window";
    EXPECT_EQ(client_->RemoteControlState(), rc_None);  // the operator's own state does not change
    EXPECT_TRUE(WaitFor([&] { return remoteRows().size() == 1; })) << remoteRows().join('|').toStdString();

    // The customer ends: the viewing library reports it and is unloaded shortly after.
    EXPECT_TRUE(control.Disconnect());
    ASSERT_TRUE(WaitFor([&] { return !client_->RemoteControlViewerLoaded(); }));
    const QStringList shownRows = remoteRows();
    ASSERT_EQ(shownRows.size(), 2) << shownRows.join('|').toStdString();
    EXPECT_EQ(shownRows[0], "Подключение к компьютеру пользователя установлено");
    EXPECT_TRUE(shownRows[1].startsWith("Удаленное управление завершено (время соединения 00:"))
        << shownRows[1].toStdString();

    client_->EndService(client_->ServiceUserID());
    EXPECT_TRUE(Var()._PersonalPhoneNumber.isEmpty());
    EXPECT_TRUE(Var()._PersonalJabberNumber.isEmpty());
}

}  // namespace

namespace {

const QString kReady = "[cmd=remotecontroluserready]Удаленный доступ. Ожидание подключения консультанта";

// What the controller sent over the chat as remote-control service rows: their shown texts.
QStringList SentServiceRows(const QSignalSpy& rows) {
    QStringList texts;
    for (const QList<QVariant>& args : rows)
        if (!args[0].toBool() && args[1].toInt() == hmtServiceMsg) texts << args[5].toString();
    return texts;
}

QStringList RemoteRows(const QSignalSpy& rows) {
    QStringList texts;
    for (const QList<QVariant>& args : rows)
        if (args[1].toInt() == hmtRemote) texts << args[5].toString();
    return texts;
}

// The consultant's side against a customer's sharing library waiting at the relay with code 471285.
class OperatorRemoteControl : public RemoteControl {
protected:
    void SetUp() override {
        RemoteControl::SetUp();
        SignIn("petrova", "petrova-2026");
        ASSERT_TRUE(client_->IsOperator());
        PointAtRelay();
        std::string why;
        ASSERT_TRUE(customer.Start(320, 240, &why)) << why;
        ASSERT_TRUE(consultant.Start(640, 480, &why)) << why;
        control_ = std::make_unique<vela::test::SharingLibrary>(VELA_CONTROL_LIBRARY);
        ASSERT_TRUE(control_->Loaded());
        control_->SetCallBackFunc(OnCustomer);
        ::setenv("DISPLAY", customer.Name().c_str(), 1);
        ASSERT_TRUE(control_->Connect("127.0.0.1", relay_->Port(), kSession, "471285"));
        ASSERT_TRUE(WaitFor([&] { return relay_->IsWaiting(kSession); }));
        ::setenv("DISPLAY", consultant.Name().c_str(), 1);
    }
    void TearDown() override {
        if (control_) control_->Disconnect();  // before its screen goes away
        client_.reset();
        control_.reset();
        RemoteControl::TearDown();
    }
    void Receive(const QString& from, const QString& body) {
        QString fromJID, fromFIO, fromID;
        client_->PrepareJabberMsgCmd(true, from, body, fromJID, fromFIO, fromID, shown_, type_);
    }

    static constexpr std::int32_t kSession = 1001 ^ 69767107;
    std::unique_ptr<vela::test::SharingLibrary> control_;
    QString shown_;
    int type_ = -1;
};

TEST_F(OperatorRemoteControl, AWrongCodeIsSaidAndAskedForAgainUntilTheRightOneConnects) {
    client_->BeginService("ivanov@localhost", "ivanov@localhost");
    QSignalSpy rows(client_.get(), &TClient::OnJabberMsgPrepared);
    host_.typedCodes = {"11 11 11", "12 12 12", "47 12 85"};
    Receive("ivanov@localhost", kReady);
    ASSERT_TRUE(WaitFor([&] {
        return RemoteRows(rows).contains("Подключение к компьютеру пользователя установлено");
    })) << host_.asked.size()
        << ": " << RemoteRows(rows).join('|').toStdString();
    ASSERT_TRUE(consultant.WaitForWindowClass("vela-viewer", 60s));
    ASSERT_EQ(host_.asked, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(host_.notices[0].isEmpty());
    for (int i : {1, 2})
        EXPECT_TRUE(host_.notices[i].startsWith("Код доступа неверен")) << host_.notices[i].toStdString();
    const QStringList remote = RemoteRows(rows);
    ASSERT_GE(remote.size(), 3) << remote.join('|').toStdString();
    for (int i : {0, 1})
        EXPECT_EQ(remote[i],
                  "Удаленный доступ прерван: пользователь не ожидает подключения или код доступа неверен");
    EXPECT_EQ(remote[2], "Подключение к компьютеру пользователя установлено");
    EXPECT_TRUE(SentServiceRows(rows).isEmpty());  // nothing declined
}

TEST_F(OperatorRemoteControl, TheAskingEndsWhenTheRelayTakesNoMoreTries) {
    client_->BeginService("ivanov@localhost", "ivanov@localhost");
    QSignalSpy rows(client_.get(), &TClient::OnJabberMsgPrepared);
    const int tries = vela::relay::PairingLimits{}.maxWrongCodes;
    for (int i = 0; i < tries + 2; ++i)
        host_.typedCodes.push_back(QString("%1 11 11").arg(20 + i));
    Receive("ivanov@localhost", kReady);
    // The relay locks the source after its wrong codes: that refusal is said and nobody asks again.
    ASSERT_TRUE(WaitFor([&] {
        const QStringList remote = RemoteRows(rows);
        return !remote.isEmpty() && remote.last().contains("слишком много попыток");
    })) << RemoteRows(rows).join('|').toStdString();
    QTest::qWait(0);
    ASSERT_TRUE(WaitFor([&] { return !client_->RemoteControlViewerLoaded(); }));
    EXPECT_EQ(host_.asked.size(), static_cast<size_t>(tries + 1));
    EXPECT_FALSE(relay_->IsWaiting(kSession)) << "the customer was not sent away";
}

TEST_F(OperatorRemoteControl, DecliningTheCodeTellsTheCustomer) {
    client_->BeginService("ivanov@localhost", "ivanov@localhost");
    QSignalSpy rows(client_.get(), &TClient::OnJabberMsgPrepared);
    host_.confirm = false;
    Receive("ivanov@localhost", kReady);
    ASSERT_TRUE(WaitFor([&] { return !host_.asked.empty(); }));
    EXPECT_EQ(SentServiceRows(rows), QStringList{"Консультант отказался от удаленного доступа"});
    EXPECT_FALSE(client_->RemoteControlViewerLoaded());
}

// The customer ends his wait while the consultant is asked: her dialog closes and nothing is declined.
TEST_F(OperatorRemoteControl, TheCustomerEndingHisWaitClosesTheDialog) {
    client_->BeginService("ivanov@localhost", "ivanov@localhost");
    QSignalSpy rows(client_.get(), &TClient::OnJabberMsgPrepared);
    host_.confirm = false;
    host_.onAsk = [&] {
        Receive("ivanov@localhost", "[cmd=remotecontrolcancel]Удаленный доступ отменен пользователем");
    };
    Receive("ivanov@localhost", kReady);
    ASSERT_TRUE(WaitFor([&] { return !host_.asked.empty(); }));
    EXPECT_EQ(host_.closed, 1);
    EXPECT_EQ(type_, hmtServiceMsg);
    EXPECT_TRUE(SentServiceRows(rows).isEmpty());
}

// A request from a customer she does not serve yet (her client restarted, or he wrote first) shows as
// his text, not as a command, and waits: taking him into service opens the code dialog.
TEST_F(OperatorRemoteControl, ARequestBeforeTheServiceWaitsForIt) {
    host_.typedCode = "47 12 85";
    Receive("ivanov@localhost/desk", kReady);
    EXPECT_EQ(type_, hmtMsg);
    EXPECT_EQ(shown_, "Удаленный доступ. Ожидание подключения консультанта");
    QTest::qWait(0);
    EXPECT_TRUE(host_.asked.empty());

    client_->BeginService("ivanov@localhost", "ivanov@localhost");
    ASSERT_TRUE(WaitFor([&] { return !host_.asked.empty(); }));
    EXPECT_EQ(host_.asked, std::vector<bool>{true});
    ASSERT_TRUE(consultant.WaitForWindowClass("vela-viewer", 60s));
}

TEST_F(OperatorRemoteControl, ARequestEndedBeforeTheServiceOpensNothing) {
    Receive("ivanov@localhost", kReady);
    Receive("ivanov@localhost", "[cmd=remotecontrolcancel]Завершено");
    EXPECT_EQ(shown_, "Завершено");
    client_->BeginService("ivanov@localhost", "ivanov@localhost");
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(host_.asked.empty());
}

// The customer's side of the same: the consultant declining ends his wait, and a wait he ends or
// signs out of tells her.
TEST_F(RemoteControl, TheCustomerWaitEndsWithTheConsultantsAndTellsHers) {
    ASSERT_NO_FATAL_FAILURE(ServedCustomerWithAScreen());
    const auto session = static_cast<std::int32_t>(Var()._UserSettings.RemoteControl_Id);
    QSignalSpy rows(client_.get(), &TClient::OnJabberMsgPrepared);

    client_->RemoteControlAction();
    ASSERT_EQ(client_->RemoteControlState(), rc_ClientReady);
    ASSERT_TRUE(WaitFor([&] { return relay_->IsWaiting(session); }));
    QString fromJID, fromFIO, fromID, shown;
    int type = -1;
    client_->PrepareJabberMsgCmd(true, kDesk,
                                 "[cmd=remotecontrolcancel]Консультант отказался от удаленного доступа",
                                 fromJID, fromFIO, fromID, shown, type);
    EXPECT_EQ(type, hmtServiceMsg);
    EXPECT_EQ(client_->RemoteControlState(), rc_None);
    ASSERT_TRUE(WaitFor([&] { return !relay_->IsWaiting(session); }));
    // Nothing told back: she ended it.
    EXPECT_EQ(SentServiceRows(rows), QStringList{"Удаленный доступ. Ожидание подключения консультанта"});

    rows.clear();
    client_->RemoteControlAction();
    ASSERT_EQ(client_->RemoteControlState(), rc_ClientReady);
    client_->RemoteControlAction();
    EXPECT_EQ(SentServiceRows(rows), (QStringList{"Удаленный доступ. Ожидание подключения консультанта",
                                                  "Удаленный доступ отменен пользователем"}));

    rows.clear();
    client_->RemoteControlAction();
    ASSERT_EQ(client_->RemoteControlState(), rc_ClientReady);
    client_->ITiva_UnLogin();
    EXPECT_EQ(client_->RemoteControlState(), rc_None);
    EXPECT_EQ(SentServiceRows(rows), (QStringList{"Удаленный доступ. Ожидание подключения консультанта",
                                                  "Удаленный доступ отменен пользователем"}));
}

// The customer's client restarts: his consultant is still his (her workplace still serves him), so
// remote access can start at once; signing out ends that.
TEST_F(RemoteControl, TheCustomersConsultantSurvivesARestartUntilHeSignsOut) {
    ConsultantOnline();
    SignIn("ivanov", "ivanov-2026");
    AssignConsultant();
    ASSERT_EQ(Var()._PersonalUserID, kPetrovaID);
    client_->SetExit(true);
    client_->ITiva_UnLogin();  // the program's exit path

    SignIn("ivanov", "ivanov-2026");
    EXPECT_EQ(Var()._PersonalUserID, kPetrovaID);
    EXPECT_EQ(Var()._PersonalJabberNumber, kDesk);
    EXPECT_EQ(Var()._PersonalPhoneNumber, "2000");
    EXPECT_EQ(Var()._PersonalUserFIO, "Петрова Анна Сергеевна");
    EXPECT_TRUE(client_->IsTrustedCommandSender(kDesk));
    host_.confirm = false;
    client_->RemoteControlAction();
    EXPECT_TRUE(host_.boxes.empty());
    EXPECT_EQ(host_.asked, std::vector<bool>{false});

    client_->ITiva_UnLogin();  // signing out, not exiting
    SignIn("ivanov", "ivanov-2026");
    EXPECT_TRUE(Var()._PersonalUserID.isEmpty());
}

// Her side of the same: the customer she served is hers again after her program restarts (he still
// counts her as his consultant), until she ends the service or signs out.
TEST_F(RemoteControl, TheCustomerAConsultantServesSurvivesHerRestartUntilSheEndsTheService) {
    struct Case {
        const char* name;
        std::function<void()> leave;  // how she leaves the customer before the next start
        bool keptAfter;
    };
    const Case cases[] = {
        {"exit", [this] { client_->SetExit(true), client_->ITiva_UnLogin(); }, true},
        {"end of service then exit",
         [this] {
             client_->EndService(kIvanovID);
             client_->SetExit(true), client_->ITiva_UnLogin();
         },
         false},
        {"sign-out", [this] { client_->ITiva_UnLogin(); }, false},
    };
    for (const Case& c : cases) {
        ConsultantOnline();
        client_->BeginService(kIvanovID, "ivanov@localhost");
        ASSERT_EQ(client_->ServiceUserID(), kIvanovID) << c.name;
        c.leave();

        ConsultantOnline();
        EXPECT_EQ(client_->ServiceUserID(), c.keptAfter ? kIvanovID : QString()) << c.name;
        EXPECT_EQ(Var()._PersonalUserFIO, c.keptAfter ? "Иванов Иван Иванович" : "") << c.name;
        EXPECT_EQ(Var()._PersonalJabberNumber, c.keptAfter ? "ivanov@localhost" : "") << c.name;
        if (!client_->ServiceUserID().isEmpty()) client_->EndService(client_->ServiceUserID());
    }
}

}  // namespace
