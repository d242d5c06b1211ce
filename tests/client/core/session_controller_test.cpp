// The session controller against the development data service on loopback: anonymous and named
// sign-in, the settings they bring, the ping, sign-out and exit, the update demand, the chat command
// words and who may give them, call history rows, the telephony line, and the server commands.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "SessionService.h"
#include "client/chat/JabberObject.h"
#include "client/core/ClientError.h"
#include "client/core/ConnectSettings.h"
#include "client/core/ExitPath.h"
#include "client/core/JabberCmd.h"
#include "client/core/SessionController.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Manager.h"
#include "client/store/orm_Values.h"

using namespace vela::core;
using namespace vela::core::test;
using namespace std::chrono_literals;

namespace {

// Drives TClient against one development data service that the suite starts in a sandbox
// directory. Each test gets a fresh client with a recording host and a spy on its prepared-message
// signal. Tests push incoming chat text through the parser with Receive, feed telephony reports
// built by Report, and then check the shared session state, the service's request log line counts
// and its database rows. Because the service and its log outlive every test, counts are taken
// before an action and compared after it. HeldPort binds loopback ports so the test can see where
// the client connects.
const QString kIvanovID = "C0000000-0000-4000-8000-000000000001";
const QString kPetrovaID = "B0000000-0000-4000-8000-000000000001";
const QString kDesk = "petrova@localhost";

// Creates one QCoreApplication on first use and keeps it for the whole process. argc and argv are
// static because Qt requires them to stay valid as long as the application object exists.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "session_controller_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

class Controller : public ::testing::Test {
protected:
    // The application object is created first, before the sandbox and the service. The service is
    // made before Start, so a failed start still leaves a non-null pointer, and its log is printed
    // with the failure.
    static void SetUpTestSuite() {
        App();
        sandbox_ = std::make_unique<ClientSandbox>("session-controller");
        service_ = std::make_unique<DevService>();
        ASSERT_TRUE(service_->Start(sandbox_->path())) << service_->Log();
    }
    // The service is released before the sandbox whose directory it was started in, the reverse of
    // their creation.
    static void TearDownTestSuite() {
        service_.reset();
        sandbox_.reset();
    }

    void SetUp() override {
        ASSERT_NE(service_, nullptr);
        // Re-pointing the client configuration at the suite's service is needed on every test
        // because some tests point it at another service of their own.
        UseService(*service_);
        client_ = sandbox_->NewClient();
        // The recording host is set before any action, so dialogs and view-mode changes the client
        // asks for are captured in host_.
        client_->SetHost(&host_);
        // The spy is attached to this test's client only, so earlier tests' clients cannot add
        // entries.
        messages_ = std::make_unique<QSignalSpy>(client_.get(), &TClient::OnJabberMsgPrepared);
    }
    void TearDown() override {
        // The spy goes before the client it watches. The store manager is freed so the next test's
        // client starts with fresh store state.
        messages_.reset();
        client_.reset();
        vela::store::FreeORMManager();
        sandbox_->ForgetKeptConsultants();
    }

    void SignIn(const QString& login, const QString& password) {
        // The qualified name is needed because this member's name hides the free helper with the
        // same name inside the class.
        vela::core::test::SignIn(*client_, login, password);
    }
    // A message received from the chat address, through the parser (the chat object's handler
    // does the same with what arrives over XMPP).
    int Receive(const QString& from, const QString& body, QString* text = nullptr, QString* fio = nullptr) {
        QString fromJID, fromFIO, fromID, shown;
        int type = -1;
        client_->PrepareJabberMsgCmd(true, from, body, fromJID, fromFIO, fromID, shown, type);
        if (text) *text = shown;
        if (fio) *fio = fromFIO;
        return type;
    }
    void AssignConsultant() {
        // Sends a paramsforcontact command from the desk address that the tests treat as the
        // trusted sender. CreateJabberCmd pairs the two lists key by key, so the client records
        // Petrova as the personal consultant with SIP 2000.
        Receive(kDesk, CreateJabberCmd(
                           "paramsforcontact",
                           {"sipoperator", "jabberoperator", "operatorid", "operatorname", "operatorlogin"},
                           {"2000", kDesk, kPetrovaID, "Петрова Анна Сергеевна", "petrova"}));
    }
    // The texts of the OnJabberMsgPrepared signals seen so far, with their direction and author id.
    struct Shown {
        bool in;
        int type;
        QString fio, authorID, text;
    };
    // Reads each recorded signal's arguments by position: 0 is the direction, 1 the type, 3 the
    // name, 4 the author id and 5 the text. Argument 2 is not read.
    std::vector<Shown> ShownMessages() const {
        std::vector<Shown> out;
        for (const QList<QVariant>& args : *messages_)
            out.push_back({args[0].toBool(), args[1].toInt(), args[3].toString(), args[4].toString(),
                           args[5].toString()});
        return out;
    }
    // Returns the raw XML of a history request, so tests can search it for message texts.
    QString ServerHistory() {
        auto response = client_->GetHistoryByDate(1);
        return response->XML();
    }

    // Static inline members are shared by every test in the suite. Rows and log lines left by
    // earlier tests therefore stay visible, and assertions compare against counts taken within the
    // test.
    static inline std::unique_ptr<ClientSandbox> sandbox_;
    static inline std::unique_ptr<DevService> service_;
    RecordingHost host_;
    std::unique_ptr<TClient> client_;
    std::unique_ptr<QSignalSpy> messages_;
};

// A loopback port held by the test: a TCP listener or a UDP socket. Held() is false when somebody
// else already has the port (a person's own services on this machine).
class HeldPort {
public:
    // Binds on loopback only. A stream socket must also start listening with a backlog of 8. Any
    // failed step of creating, binding or listening leaves held_ false, and the descriptor is
    // still closed by the destructor.
    HeldPort(int type, int port) : fd_(::socket(AF_INET, type, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                (type != SOCK_STREAM || ::listen(fd_, 8) == 0);
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Held() const { return held_; }
    // A connection is waiting to be accepted, or a datagram to be read.
    bool Reached() const {
        // A zero timeout makes this a non-blocking check. An unheld port always reports false.
        pollfd p{fd_, POLLIN, 0};
        return held_ && ::poll(&p, 1, 0) == 1;
    }

private:
    int fd_;
    bool held_ = false;
};

// Builds a call report on line SIP/1001. For origin 1 the other party goes into CalledId,
// otherwise into CallerID. The tests use origin 1 for outgoing calls and 2 for incoming ones.
TCallData Report(int origin, int state, uint32_t handle, const QString& other) {
    TCallData d;
    d.LineName = "SIP/1001";
    d.Origin = origin;
    d.State = state;
    d.hCall = handle;
    (origin == 1 ? d.CalledId : d.CallerID) = other;
    return d;
}

// With no saved login, Init signs in anonymously at once. The ready signal fires exactly once, and
// neither the ping nor the calls or chat settings of a named user are set up.
TEST_F(Controller, FirstStartSignsInAnonymouslyWithoutPing) {
    QSignalSpy ready(client_.get(), &TClient::OnAuthorizationReady);
    client_->Init();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(Var()._UserIsEmpty);
    EXPECT_FALSE(Var()._UserAuthorized);
    EXPECT_FALSE(client_->PingTimer().isActive());
    ASSERT_TRUE(client_->User());
    EXPECT_EQ(client_->User()->GetLogin(), ConnectSettings.AnonymousLogin);
    EXPECT_TRUE(ConnectSettings.FLogin.isEmpty());
    EXPECT_FALSE(Var()._CallsAvailable);
    EXPECT_TRUE(Var()._JabberSettings.JIDNode.isEmpty());
}

TEST_F(Controller, NamedSignInBringsTheServerSideSettings) {
    QSignalSpy ready(client_.get(), &TClient::OnAuthorizationReady);
    SignIn("IVANOV", "ivanov-2026");
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(Var()._UserAuthorized);
    EXPECT_FALSE(Var()._UserIsEmpty);
    EXPECT_EQ(ConnectSettings.FLogin, "ivanov");  // the server's spelling replaces the typed one
    EXPECT_EQ(Var()._UserSettings.UserID, kIvanovID);
    EXPECT_EQ(Var()._UserName, "Иванов Иван Иванович");
    EXPECT_TRUE(client_->PingTimer().isActive());
    // 600000 ms is a ten-minute ping period.
    EXPECT_EQ(client_->PingTimer().interval(), 600000);

    const auto& sip = Var()._SIPSettings;
    EXPECT_TRUE(sip.UseSIP);
    EXPECT_EQ(sip.User, "1001");
    EXPECT_EQ(sip.Login, "1001");
    EXPECT_EQ(sip.Password, "sip-1001");
    EXPECT_EQ(sip.LocalPort, 5098);
    EXPECT_EQ(sip.RegInterval, 60);
    EXPECT_EQ(sip.TOAnswer, 25);
    EXPECT_EQ(Var()._PhoneNumberCommon, "2000");
    EXPECT_EQ(Var()._PhoneNumberCommonSale, "2001");
    EXPECT_EQ(Var()._UserSettings.FtpUser, "ivanov");
    // Equals RemoteControlSessionOf("1001"), so the operator's side computes the same session for
    // this customer.
    EXPECT_EQ(Var()._UserSettings.RemoteControl_Id, 1001 ^ 69767107);
    EXPECT_TRUE(Var()._UserSettings.LineName.isEmpty());

    const auto& chat = Var()._JabberSettings;
    EXPECT_EQ(chat.JIDNode, "ivanov");
    EXPECT_EQ(chat.JIDDomain, "localhost");
    EXPECT_EQ(chat.JIDPassword, "xmpp-ivanov");
    EXPECT_EQ(chat.EdTo, kDesk);
    EXPECT_EQ(Var()._JabberNumberCommon, kDesk);
    // The resource ends with the application name that App passes as argv[0].
    EXPECT_TRUE(chat.JIDResource.endsWith(", session_controller_test")) << chat.JIDResource.toStdString();
}

// The chat and phone addresses a test's sign-in brings are the test's own: with the usual ports held
// by listeners of the test, the client still goes to the ports the test chose for its service.
TEST_F(Controller, SignedInClientReachesTheTestsServersNotTheUsualPorts) {
    // For each server, the standard port and the port the service was configured with.
    const struct {
        const char* what;
        int type, usual, chosen;
    } servers[] = {{"chat", SOCK_STREAM, 5222, service_->ChatPort()},
                   {"phone", SOCK_DGRAM, 5060, service_->SipPort()}};
    std::vector<std::unique_ptr<HeldPort>> usual, chosen;
    for (const auto& s : servers) {
        usual.push_back(std::make_unique<HeldPort>(s.type, s.usual));
        chosen.push_back(std::make_unique<HeldPort>(s.type, s.chosen));
        // The test binds the service's chosen port itself so the client's connection or datagram
        // lands on its listener. Without it there would be nothing to observe.
        ASSERT_TRUE(chosen.back()->Held()) << s.what << " port " << s.chosen;
    }
    SignIn("ivanov", "ivanov-2026");
    for (size_t i = 0; i < std::size(servers); ++i) {
        SCOPED_TRACE(servers[i].what);
        // qWaitFor runs the event loop for up to 60 s, which lets the client's asynchronous
        // connect or send happen.
        EXPECT_TRUE(QTest::qWaitFor([&] { return chosen[i]->Reached(); }, 60000));
        // Held by somebody else the usual port cannot be watched; the chosen one was reached anyway.
        if (usual[i]->Held()) {
            EXPECT_FALSE(usual[i]->Reached());
        }
    }
}

TEST_F(Controller, NoPasswordReachesTheLog) {
    SignIn("ivanov", "ivanov-2026");
    QString text;
    // Every regular file under the sandbox logs directory, at any depth, is read into one string.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_->path() / "logs")) {
        QFile file(QString::fromStdString(entry.path().string()));
        if (entry.is_regular_file() && file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    // Proves the logs really hold the settings lines, so the absence of secrets below is not just
    // an empty log.
    ASSERT_TRUE(text.contains("Setting\tsipuser=1001")) << "the settings are logged";
    for (const char* secret : {"ivanov-2026", "sip-1001", "xmpp-ivanov", "ftp-ivanov"})
        EXPECT_FALSE(text.contains(secret)) << secret;
}

// A wrong password surfaces as an ORMException with code -10 and a non-empty server message. The
// client is left neither signed in nor anonymous.
TEST_F(Controller, WrongPasswordRaisesTheServersTextAndLeavesBothFlagsOff) {
    try {
        SignIn("ivanov", "wrong");
        FAIL() << "signed in";
    } catch (const vela::store::ORMException& e) {
        EXPECT_EQ(e.ErrCode(), -10);
        EXPECT_FALSE(e.Message().isEmpty());
    }
    EXPECT_FALSE(Var()._UserAuthorized);
    EXPECT_FALSE(Var()._UserIsEmpty);
}

// A saved login without auto-login makes Init ask the host for the login dialog exactly once, and
// sign-in does not complete.
TEST_F(Controller, SavedLoginWithoutAutoLoginAsksTheWindow) {
    ConnectSettings.FLogin = "ivanov";
    ConnectSettings.FPassword = "ivanov-2026";
    ConnectSettings.AutoLogin = false;
    QSignalSpy ready(client_.get(), &TClient::OnAuthorizationReady);
    client_->Init();
    EXPECT_EQ(host_.loginDialogs, 1);
    EXPECT_EQ(ready.count(), 0);
}

TEST_F(Controller, SignOutSendsUnloginOnceAndEndsAnonymous) {
    SignIn("ivanov", "ivanov-2026");
    client_->SaveSettings();  // as the sign-in dialog does; with no secret store here, into the file
    const auto settingsFile = sandbox_->path() / "Vela_Client.ini";
    // Precondition: the password is in the settings file first, so its absence after sign-out
    // shows that sign-out removed it.
    ASSERT_NE(vela::test::ReadText(settingsFile).find("ivanov-2026"), std::string::npos);
    AssignConsultant();
    ASSERT_EQ(Var()._PersonalUserID, kPetrovaID);
    // Counts log lines that contain both strings. The baseline is needed because the shared
    // service has logged other tests' sign-outs.
    const int before = service_->CountLines({"login=ivanov", "/vela_unlogin"});
    QSignalSpy status(client_.get(), &TClient::OnUpdateStatus);
    QSignalSpy ready(client_.get(), &TClient::OnAuthorizationReady);

    client_->ITiva_UnLogin();
    client_->ITiva_UnLogin();  // already anonymous: nothing more is sent

    // Exactly one more unlogin request, even though sign-out was called twice.
    EXPECT_EQ(service_->CountLines({"login=ivanov", "/vela_unlogin"}), before + 1);
    EXPECT_FALSE(Var()._UserAuthorized);
    EXPECT_TRUE(Var()._UserIsEmpty);
    EXPECT_FALSE(client_->PingTimer().isActive());
    EXPECT_TRUE(Var()._PersonalUserID.isEmpty());
    EXPECT_TRUE(Var()._PersonalJabberNumber.isEmpty());
    EXPECT_TRUE(Var()._PersonalPhoneNumber.isEmpty());
    EXPECT_TRUE(client_->ServiceUserID().isEmpty());
    EXPECT_TRUE(ConnectSettings.FLogin.isEmpty());
    EXPECT_GE(status.count(), 1);
    EXPECT_GE(ready.count(), 1);
    // The password of the user signed out of is kept nowhere from then on.
    EXPECT_EQ(vela::test::ReadText(settingsFile).find("ivanov-2026"), std::string::npos)
        << vela::test::ReadText(settingsFile);
}

TEST_F(Controller, ExitWhileSignedInSignsOutOnceAndNotInAgain) {
    SignIn("ivanov", "ivanov-2026");
    const int unlogins = service_->CountLines({"login=ivanov", "/vela_unlogin"});
    // Authorization requests with this login are counted so the test can prove that exiting does
    // not sign in again afterwards.
    const int anonymous =
        service_->CountLines({"command=authorization", "login=99195992C6F627730DFD34B17236779B"});
    // Run twice: the second pass must send nothing and must not fail on a client that is already
    // torn down.
    RunExitPath(*client_);
    RunExitPath(*client_);
    EXPECT_EQ(service_->CountLines({"login=ivanov", "/vela_unlogin"}), unlogins + 1);
    EXPECT_EQ(service_->CountLines({"command=authorization", "login=99195992C6F627730DFD34B17236779B"}),
              anonymous);
    EXPECT_TRUE(client_->Exiting());
    EXPECT_FALSE(client_->User());
    // Exit also clears the global interface pointers.
    EXPECT_EQ(_ITivainterface, nullptr);
    EXPECT_EQ(_SIP_VisualInterface, nullptr);
}

TEST_F(Controller, PingRunsOnlyForANamedUserAndIsRearmed) {
    SignIn("ivanov", "ivanov-2026");
    const int before = service_->CountLines({"login=ivanov", "/vela_ping"});
    // Shortening the interval to 50 ms and waiting for at least two more pings shows that the
    // timer keeps firing after its first shot.
    client_->PingTimer().setInterval(50);
    client_->PingTimer().start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return service_->CountLines({"login=ivanov", "/vela_ping"}) >= before + 2;
        },
        60000));
    EXPECT_TRUE(client_->PingTimer().isActive());
    client_->ITiva_UnLogin();
    // Signing out stops the ping.
    EXPECT_FALSE(client_->PingTimer().isActive());
}

TEST_F(Controller, ServerDemandingANewerClientSwitchesToTheUpdateView) {
    // A separate service with a required version of 99.0, so this client counts as too old. It
    // lives only in this test, and the next SetUp points the client back at the suite's service.
    DevService strict;
    vela::test::ScratchDir dir("session-update");
    ASSERT_TRUE(strict.Start(dir.path(), {"--min-version", "99.0"}));
    UseService(strict);
    // The refused login returns false, switches the host to the update view, and leaves the client
    // neither signed in nor anonymous.
    EXPECT_FALSE(client_->Login(ConnectSettings.AnonymousLogin, ConnectSettings.AnonymousPassword));
    ASSERT_FALSE(host_.modes.empty());
    EXPECT_EQ(host_.modes.back(), vmUpdate);
    EXPECT_FALSE(Var()._UserAuthorized);
    EXPECT_FALSE(Var()._UserIsEmpty);
}

TEST_F(Controller, EmptyServerAddressIsRefused) {
    // With no server address, Login throws a TClientError carrying the fixed message.
    ConnectSettings.Server.clear();
    try {
        client_->Login("ivanov", "ivanov-2026");
        FAIL();
    } catch (const TClientError& e) {
        EXPECT_EQ(e.Text(), "Адрес сервера Велы не установлен!");
    }
}

TEST_F(Controller, CommandWordsFromTheSupportDeskAct) {
    SignIn("ivanov", "ivanov-2026");
    QSignalSpy status(client_.get(), &TClient::OnUpdateStatus);
    QString text, fio;

    // paramsforcontact: the consultant's values, the served id and the consultant's row.
    const QString params =
        "[cmd=paramsforcontact,sipoperator=2000,jabberoperator=petrova@localhost,operatorid=" + kPetrovaID +
        ",\"operatorname=Петрова Анна\",operatorlogin=petrova]Вас обслуживает";
    // The sender carries a resource after the desk address and is still accepted. Command replies
    // are shown under the service name, with only the text after the list.
    EXPECT_EQ(Receive(kDesk + "/desk", params, &text, &fio), hmtConnectedMsg);
    EXPECT_EQ(text, "Вас обслуживает");
    EXPECT_EQ(fio, "Вела");
    EXPECT_EQ(Var()._PersonalPhoneNumber, "2000");
    EXPECT_EQ(Var()._PersonalJabberNumber, kDesk);
    EXPECT_EQ(Var()._PersonalUserID, kPetrovaID);
    EXPECT_EQ(Var()._PersonalUserFIO, "Петрова Анна");
    EXPECT_EQ(Var()._PersonalUserLogin, "petrova");
    EXPECT_EQ(client_->ServiceUserID(), kPetrovaID);
    ASSERT_TRUE(client_->PersonalUserObject());
    EXPECT_EQ(client_->PersonalUserObject()->GetLogin(), "petrova");
    // The status signal fires once for the consultant assignment.
    EXPECT_EQ(status.count(), 1);

    // callinfo: the current call record and the call state; malformed numbers read as 0.
    EXPECT_EQ(
        Receive(kDesk,
                "[cmd=callinfo,hcall=42,inboundcall=1,phonenumber=2000,\"contactname=Петрова А\",state=8]"),
        hmtMsg);
    EXPECT_EQ(Var()._Call.hCall, 42u);
    EXPECT_TRUE(Var()._Call.IsInbound());
    EXPECT_EQ(Var()._Call.PhoneNumber, "2000");
    EXPECT_EQ(Var()._Call.ContactName, "Петрова А");
    EXPECT_EQ(Var()._CallState, 8);
    // Non-numeric hcall and state both read as 0 instead of failing.
    Receive(kDesk, "[cmd=callinfo,hcall=x,state=ten]");
    EXPECT_EQ(Var()._Call.hCall, 0u);
    EXPECT_EQ(Var()._CallState, 0);
    // Three status updates in total: one for paramsforcontact and one for each callinfo.
    EXPECT_EQ(status.count(), 3);

    struct Case {
        QString body;
        int type;
        QString text, fio;
    } cases[] = {
        {"[cmd=OperatorsBusy]Все консультанты заняты", hmtServiceMsg, "Все консультанты заняты", "Вела"},
        {"[cmd=file,fromJID=petrova@localhost,fromFIO=Петрова]отчёт.txt", hmtFile, "отчёт.txt", "Петрова"},
        {"[cmd=redirect,fromJID=sidorov@localhost,fromFIO=Сидоров,fromID=7]Здравствуйте", hmtMsg,
         "Здравствуйте", "Сидоров"},
        {"[cmd=remotecontroloperatorready]Удаленный доступ", hmtServiceMsg, "Удаленный доступ", ""},
        {"[cmd=nosuchword]текст", hmtMsg, "текст", ""},
        {"[CMD=operatorsbusy]x", hmtMsg, "[CMD=operatorsbusy]x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(Receive(kDesk, c.body, &text, &fio), c.type);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(fio, c.fio);
    }
    // After these cases, remotecontroloperatorready included, the remote-control state is still
    // rc_None.
    EXPECT_EQ(client_->RemoteControlState(), rc_None);

    // An error command throws with its errortext. The text after the list is never shown.
    try {
        Receive(kDesk, "[cmd=error,\"errortext=Сервис недоступен\"]не показывать");
        FAIL() << "no error";
    } catch (const TClientError& e) {
        EXPECT_EQ(e.Text(), "Сервис недоступен");
    }
}

// A command from anyone else does nothing and shows only what its sender wrote after the command list:
// the list itself is machine talk, never chat text.
TEST_F(Controller, CommandsFromAnyoneElseAreShownAsPlainText) {
    SignIn("ivanov", "ivanov-2026");
    QSignalSpy status(client_.get(), &TClient::OnUpdateStatus);
    const QString body =
        "[cmd=paramsforcontact,sipoperator=666,jabberoperator=mallory@localhost,operatorid=1]x";
    // Look-alike senders: another user, a domain with a suffix, a bare node, a bare suffixed
    // domain, and an empty address. None is trusted.
    for (const QString& from : {QString("mallory@localhost"), QString("petrova@localhost.evil"),
                                QString("petrova"), QString("localhost.evil"), QString()}) {
        QString text;
        EXPECT_EQ(Receive(from, body, &text), hmtMsg);
        EXPECT_EQ(text, "x");
    }
    // An error command from an untrusted sender does not throw.
    EXPECT_NO_THROW(Receive("mallory@localhost", "[cmd=error,errortext=boom]"));
    EXPECT_TRUE(Var()._PersonalPhoneNumber.isEmpty());
    EXPECT_TRUE(Var()._PersonalUserID.isEmpty());
    EXPECT_EQ(status.count(), 0);

    // Once assigned, the consultant's own address is trusted as well.
    AssignConsultant();
    // Matching is case-insensitive and ignores the resource: the upper-case address with a client
    // resource is accepted once Petrova is assigned.
    Receive("PETROVA@localhost/Vela_Client", "[cmd=callinfo,hcall=5,state=5]");
    EXPECT_EQ(Var()._Call.hCall, 5u);
}

TEST_F(Controller, IncomingCallNeverAnsweredWritesRingingAndMissedOnce) {
    SignIn("ivanov", "ivanov-2026");
    AssignConsultant();
    messages_->clear();
    // Three reports of state 5 for the same handle, then 0. The ringing message is written once,
    // and the end without an answer is written as missed.
    for (int state : {5, 5, 5, 0})
        client_->ITiva_CallInfo2(Report(2, state, 77, "2000"));
    const auto shown = ShownMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Звонит консультант");
    EXPECT_EQ(shown[1].text, "Пропущенный звонок");
    for (const Shown& s : shown) {
        EXPECT_TRUE(s.in);  // authored by the consultant
        EXPECT_EQ(s.type, hmtCall);
        EXPECT_EQ(s.authorID, kPetrovaID);
        EXPECT_EQ(s.fio, "Петрова Анна Сергеевна");
    }
    EXPECT_EQ(Var()._Call.State, 0);
    EXPECT_EQ(Var()._Call.PhoneNumber, "2000");  // the last call stays visible
    const QString history = ServerHistory();
    EXPECT_TRUE(history.contains("Пропущенный звонок"));
    EXPECT_TRUE(history.contains("Звонит консультант"));
}

// The consultant's own client speaks his words: a customer's call rings as the customer's.
TEST_F(Controller, ACallRingingAtTheConsultantIsTheCustomers) {
    // The consultant's own account, for which IsOperator is true.
    SignIn("petrova", "petrova-2026");
    ASSERT_TRUE(client_->IsOperator());
    messages_->clear();
    for (int state : {5, 0})
        client_->ITiva_CallInfo2(Report(2, state, 78, "1001"));
    const auto shown = ShownMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Звонит клиент");
    EXPECT_EQ(shown[1].text, "Пропущенный звонок");
}

TEST_F(Controller, OutgoingCallsWriteOneEndMessage) {
    SignIn("ivanov", "ivanov-2026");
    AssignConsultant();
    messages_->clear();
    // Call 90 reaches state 8 and then waits 1.1 s before ending, so its end message carries a
    // duration of at least one second. Call 91 goes straight from 5 to 0 and gets the end text
    // without a duration.
    for (int state : {5, 8})
        client_->ITiva_CallInfo2(Report(1, state, 90, "2000"));
    QTest::qWait(1100);
    client_->ITiva_CallInfo2(Report(1, 0, 90, "2000"));
    for (int state : {5, 0})
        client_->ITiva_CallInfo2(Report(1, state, 91, "2001"));

    const auto shown = ShownMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(QRegularExpression("^Звонок завершен\\. Продолжительность звонка 00:00:0[1-9]$")
                    .match(shown[0].text)
                    .hasMatch())
        << shown[0].text.toStdString();
    EXPECT_EQ(shown[1].text, "Звонок завершен");
    for (const Shown& s : shown) {
        EXPECT_FALSE(s.in);
        EXPECT_EQ(s.fio, "Я");
        EXPECT_EQ(s.authorID, kIvanovID);
    }
    // The end message is also stored in the server history.
    EXPECT_TRUE(ServerHistory().contains(shown[0].text));
}

TEST_F(Controller, AnonymousCallsWriteNothing) {
    // An anonymous session shows no call messages for any state.
    client_->Init();
    for (int state : {5, 8, 0})
        client_->ITiva_CallInfo2(Report(1, state, 1, "2000"));
    EXPECT_EQ(messages_->count(), 0);
}

TEST_F(Controller, TelephonyLineUserCallsAndDropsThroughTheServer) {
    SignIn("sidorov", "sidorov-2026");
    EXPECT_EQ(Var()._UserSettings.LineName, "line-17");
    EXPECT_FALSE(Var()._SIPSettings.UseSIP);  // no phone for a line user
    // A line user's call goes through the server, which records a DevCalls row with state 5 and
    // shows no chat message.
    client_->CallMakeOrAnswer();              // general line: nothing written
    EXPECT_EQ(service_->Scalar("select count(*) from DevCalls where Number = '2000' and State = 5"), "1");
    EXPECT_EQ(messages_->count(), 0);
    // The newest handle for number 2000 belongs to this test, because earlier rows may exist in
    // the shared database.
    const std::string handle = service_->Scalar("select max(Handle) from DevCalls where Number = '2000'");

    // The telephony's reports come from the chat server itself.
    Receive("localhost", QString("[cmd=callinfo,hcall=%1,state=5]").arg(QString::fromStdString(handle)));
    ASSERT_EQ(Var()._Call.hCall, std::stoul(handle));
    // Dropping the call makes the server set the row's state to 0.
    client_->CallDrop();
    EXPECT_EQ(service_->Scalar("select State from DevCalls where Handle = " + handle), "0");
}

TEST_F(Controller, SalesLineCallIsOneShot) {
    SignIn("sidorov", "sidorov-2026");
    // The sales number is set through the session's edit handle before the one-shot call.
    Session().Edit()->_PhoneNumberCommonSale = "2001";
    client_->CallMakeOnSipcommonsale();
    EXPECT_TRUE(Var()._TmpPhoneNumber.isEmpty());
    EXPECT_EQ(service_->Scalar("select count(*) from DevCalls where Number = '2001'"), "1");
    const auto shown = ShownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Звоним на линию продаж");

    // A number the server refuses: the error reaches the caller, the override is still cleared.
    Session().Edit()->_PhoneNumberCommonSale = "not a number";
    // The server refuses the number and the ORMException reaches the caller, while the temporary
    // number is still cleared.
    EXPECT_THROW(client_->CallMakeOnSipcommonsale(), vela::store::ORMException);
    EXPECT_TRUE(Var()._TmpPhoneNumber.isEmpty());
}

TEST_F(Controller, AMessageWrittenWhileTheChatIsDownWaitsAndSignOutSaysItWasNotSent) {
    SignIn("ivanov", "ivanov-2026");  // this service runs no chat server: the chat stays down
    ASSERT_FALSE(Var()._ChatAvailable);
    QSignalSpy waiting(client_.get(), &TClient::OnJabberMsgWaiting);
    QSignalSpy delivered(client_.get(), &TClient::OnJabberMsgDelivered);
    client_->JabberSendMessage("someone@localhost", "пока чат недоступен");
    ASSERT_EQ(waiting.count(), 1);  // shown, and shown as waiting: never as sent
    EXPECT_EQ(delivered.count(), 0);
    // The waiting list holds exactly the id carried as the first argument of the waiting signal.
    EXPECT_EQ(client_->JC().WaitingMessages(), std::vector<uint64_t>{waiting.at(0)[0].toULongLong()});

    messages_->clear();
    // Sign-out reports the unsent count as one service message and empties the waiting list
    // without a delivery.
    client_->ITiva_UnLogin();
    const auto shown = ShownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, hmtServiceMsg);
    EXPECT_EQ(shown[0].text, "Не отправлено сообщений: 1 (чат был недоступен)");
    EXPECT_TRUE(client_->JC().WaitingMessages().empty());
    EXPECT_EQ(delivered.count(), 0);
}

TEST_F(Controller, SentMessagesGoToTheConsultantAndIntoTheHistory) {
    SignIn("ivanov", "ivanov-2026");
    client_->JabberSendMessage("someone@localhost", "до назначения");
    auto shown = ShownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].fio, "Иванов Иван Иванович");
    // No consultant yet: kept all the same, the service gives it to whoever takes the customer.
    EXPECT_TRUE(ServerHistory().contains("до назначения"));

    AssignConsultant();
    messages_->clear();
    // A message that starts with a command list is shown as a service message without the list,
    // and only the trailing text reaches the history.
    client_->JabberSendMessage("someone@localhost", "[cmd=remotecontroluserready]Удаленный доступ. Ожидание");
    client_->JabberSendMessage("", "после назначения");
    shown = ShownMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].type, hmtServiceMsg);
    EXPECT_EQ(shown[0].text, "Удаленный доступ. Ожидание");
    EXPECT_EQ(shown[1].type, hmtMsg);
    const QString history = ServerHistory();
    EXPECT_TRUE(history.contains("после назначения"));
    EXPECT_TRUE(history.contains("Удаленный доступ. Ожидание"));
    // No command list text reaches the stored history.
    EXPECT_FALSE(history.contains("[cmd="));
}

// What the consultant writes and sends to the customer she serves is in her history and in his.
TEST_F(Controller, TheConsultantsMessagesAndFilesAreKeptForBothSides) {
    SignIn("petrova", "petrova-2026");
    // The service has to begin before sending, so that message and file are tied to the served
    // customer.
    client_->BeginService(kIvanovID, "ivanov@localhost");
    ASSERT_EQ(client_->ServiceUserID(), kIvanovID);
    client_->JabberSendMessage(kDesk, "Ответ консультанта клиенту");
    client_->SaveFileSendInfo("Y_akt_konsultanta.pdf", "10");
    for (const char* text : {"Ответ консультанта клиенту", "Y_akt_konsultanta.pdf"})
        EXPECT_EQ(ServerHistory().count(text), 1) << text;
    client_->EndService(kIvanovID);
    client_->ITiva_UnLogin();

    // Signing in as the customer shows the same two entries from his side.
    SignIn("ivanov", "ivanov-2026");
    for (const char* text : {"Ответ консультанта клиенту", "Y_akt_konsultanta.pdf"})
        EXPECT_EQ(ServerHistory().count(text), 1) << text;
}

TEST_F(Controller, ServerCommandsOfTheFramesAndTheOperator) {
    SignIn("ivanov", "ivanov-2026");
    // The file name keeps the original name after an underscore-separated prefix.
    EXPECT_TRUE(client_->GetUniqueFileName("/home/x/отчёт.txt").endsWith("_отчёт.txt"));
    EXPECT_FALSE(client_->IsOperator());
    EXPECT_EQ(client_->GetUserStatus(kIvanovID), 1);
    std::unique_ptr<vela::store::TORMResponse> responses[] = {
        client_->GetInformationsOnUser(), client_->GetServicesOnUser(), client_->GetIncidentsOnUser(),
        client_->GetStatisticsOnUser(QDateTime::currentDateTime().addDays(-30),
                                     QDateTime::currentDateTime())};
    // Every frame request must return a response whose result code is 0.
    for (const auto& response : responses) {
        ASSERT_TRUE(response);
        EXPECT_EQ(response->ResultInfo().GetCode(), 0);
    }
    client_->ITiva_UnLogin();

    SignIn("petrova", "petrova-2026");
    EXPECT_TRUE(client_->IsOperator());
    // The suite's service has served other tests' operators too: only this test's requests count.
    const auto requests = [&](const char* command) {
        // Only requests by login petrova with code 0 are counted.
        return service_->CountLines({"login=petrova", command, "code=0"});
    };
    const int begins = requests("/vela_beginservice"), ends = requests("/vela_endservice");
    client_->BeginService(kPetrovaID, kDesk);  // not herself
    EXPECT_TRUE(client_->ServiceUserID().isEmpty());
    client_->BeginService(kIvanovID, "ivanov@localhost");
    EXPECT_EQ(client_->ServiceUserID(), kIvanovID);
    // The served customer's chat address becomes a trusted command sender.
    EXPECT_TRUE(client_->IsTrustedCommandSender("ivanov@localhost"));
    client_->EndService(kIvanovID);
    EXPECT_TRUE(client_->ServiceUserID().isEmpty());
    EXPECT_EQ(requests("/vela_beginservice"), begins + 1);
    EXPECT_EQ(requests("/vela_endservice"), ends + 1);
}

// With the data service gone, signing out still ends the session here: the header must not stay
// signed in because the server could not be told.
TEST(ControllerWithoutService, SignOutSucceedsLocallyWhenTheDataServiceIsGone) {
    // Uses its own sandbox and service, so stopping the service does not break the suite's shared
    // one.
    App();
    ClientSandbox sandbox("session-controller-gone");
    DevService service;
    ASSERT_TRUE(service.Start(sandbox.path())) << service.Log();
    UseService(service);
    auto client = sandbox.NewClient();
    vela::core::test::SignIn(*client, "ivanov", "ivanov-2026");
    ASSERT_TRUE(Var()._UserAuthorized);
    // Waiting for the consultant's viewer: signing out ends that too, history rows or not.
    Session().Edit()->_PersonalUserID = kPetrovaID;
    Session().Edit()->_PersonalJabberNumber = kDesk;
    // A pending remote-control wait that sign-out has to end as well.
    client->SetRemoteControlState(rc_ClientReady);
    // Stopped before sign-out, so the unlogin request cannot reach the server.
    service.Stop();
    QSignalSpy status(client.get(), &TClient::OnUpdateStatus);

    EXPECT_NO_THROW(client->ITiva_UnLogin());
    EXPECT_EQ(client->RemoteControlState(), rc_None);

    EXPECT_FALSE(Var()._UserAuthorized);
    EXPECT_TRUE(ConnectSettings.FLogin.isEmpty());
    EXPECT_TRUE(Var()._PersonalUserID.isEmpty());
    EXPECT_FALSE(client->PingTimer().isActive());
    EXPECT_GE(status.count(), 1) << "the window is told to show the signed-out header";
    // The client goes before the store manager, in the same order as the fixture's TearDown.
    client.reset();
    vela::store::FreeORMManager();
}

}  // namespace
