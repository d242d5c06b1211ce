// The session controller end to end with the whole local service (scripts/services): a named
// sign-in whose server-side settings connect the chat and register the phone, the consultant's
// chat commands arriving over XMPP, a call to the consultant answered by baresip with its history
// row, and a missed incoming call.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "FarPhone.h"
#include "SessionService.h"
#include "client/chat/JabberObject.h"
#include "client/core/ConnectSettings.h"
#include "client/core/ExitPath.h"
#include "client/core/JabberCmd.h"
#include "client/core/SessionController.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Manager.h"
#include "client/voice/PhoneLines.h"
#include "client/voice/media_pulse.h"
#include "support/LocalServices.h"

using namespace vela::core;
using namespace vela::core::test;
using namespace std::chrono_literals;

namespace {

const QString kPetrovaID = "B0000000-0000-4000-8000-000000000001";

// Function-local statics keep argc and argv alive for as long as the application object, which
// QCoreApplication requires; the object is built on the first call and never deleted, so every
// test in the process shares one event loop.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "session_e2e_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Another account's chat, signed in with the client's own chat tool, printing what it receives;
// it runs until Quit (its input stays open meanwhile).
class ChatListener {
public:
    // Forks the chat tool with the read end of a pipe as its standard input and the output file as
    // both standard output and standard error, passing the password through the environment;
    // returns false when the pipe cannot be made or the fork fails (pid_ stays -1).
    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& output,
               const std::string& password) {
        output_ = output;
        int fds[2];
        // O_CLOEXEC keeps the original pipe descriptors out of the executed tool; dup2 onto
        // descriptor 0 clears that flag on the copy, so only the tool's standard input survives
        // the exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        // In the child, setsid puts the tool in a process group of its own whose id equals pid_,
        // which is what lets Quit kill the whole group with -pid_.
        if (pid_ == 0) {
            ::setsid();
            ::dup2(fds[0], 0);
            // Created with 0600 and truncated, so each Start begins with an empty output that only
            // the test user can read.
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("VELA_CHAT_PASSWORD", password.c_str(), 1);
            vela::test::ExecOrExit(argv);
        }
        ::close(fds[0]);
        // The parent keeps the write end; while it stays open the tool sees no end of input and
        // keeps running, so the listener lives until Quit closes it.
        input_ = fds[1];
        return pid_ > 0;
    }
    // Reads the whole file afresh on every call, so tests can poll it inside qWaitFor while the
    // tool keeps appending.
    std::string Output() const {
        std::ifstream in(output_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Asks the tool to leave by writing "/quit" and closing its input, then reaps it; safe to call
    // more than once because input_ and pid_ are reset to -1.
    void Quit() {
        if (input_ >= 0) {
            (void)!::write(input_, "/quit\n", 6);
            ::close(input_);
            input_ = -1;
        }
        if (pid_ <= 0) return;
        // Polls for exit 200 times at 50 ms, so the tool gets about 10 s to leave before its whole
        // process group is killed and reaped with a blocking wait.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Makes sure no tool outlives a test that fails before calling Quit.
    ~ChatListener() { Quit(); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::filesystem::path output_;
};

class EndToEnd : public ::testing::Test {
protected:
    // Runs once for all tests: the application first, then the sandbox, the private sound server
    // and finally the local services, which are placed inside the sandbox folder.
    static void SetUpTestSuite() {
        App();
        sandbox_ = std::make_unique<ClientSandbox>("session-e2e");
        // The phone's SIP log goes to the downloads folder named here.
        std::filesystem::create_directories(sandbox_->path() / "config");
        std::filesystem::create_directories(sandbox_->path() / "downloads");
        // The file is written before any client exists, so each client made by the sandbox can
        // read this downloads folder.
        std::ofstream(sandbox_->path() / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << (sandbox_->path() / "downloads").string() << "\"\n";
        pulse_ = std::make_unique<vela::voice::test::TPrivatePulse>();
        // A failed sound server is not fatal; only the message is printed and the suite goes on.
        if (!pulse_->Start()) std::cerr << "no private PulseAudio: calls run without sound devices\n";
        services_.Start(sandbox_->path() / "services");
    }
    // Releases in reverse order of SetUpTestSuite: the services that live in the sandbox folder
    // stop before the sandbox itself is removed.
    static void TearDownTestSuite() {
        services_.running.reset();
        pulse_.reset();
        sandbox_.reset();
    }

    // Every test gets a fresh client bound to the shared services; tests are skipped when the
    // services cannot run and fail when they should run but did not start.
    void SetUp() override {
        if (services_.Skip()) GTEST_SKIP() << services_.why;
        ASSERT_NE(services_.running, nullptr) << services_.why;
        UseService(*services_.running);
        client_ = sandbox_->NewClient();
        // The spy is attached right after the client is made, before any sign-in, so no shown
        // message is missed; each recorded signal is a list of arguments read by index in the
        // tests.
        messages_ = std::make_unique<QSignalSpy>(client_.get(), &TClient::OnJabberMsgPrepared);
        // The writer captures this and appends every SIP log line to sipLog_, which grows through
        // the whole test and is only read as a tail by SipLog.
        client_->Sip().SipLogWriter = [this](const QString& tag, const QString& text) {
            sipLog_ += tag + " " + text + "\n";
        };
    }
    // The spy goes before the client it watches, and the store manager is freed after the client
    // so the next test starts with a new one.
    void TearDown() override {
        messages_.reset();
        client_.reset();
        vela::store::FreeORMManager();
        sandbox_->ForgetKeptConsultants();
    }

    void SignIn(const std::string& login) {
        vela::core::test::SignIn(*client_, QString::fromStdString(login),
                                 QString::fromStdString(services_->AccountOf(login).password));
    }
    // Sends the bodies from another account's chat with the client's own chat tool.
    void SendAs(const std::string& login, const std::string& to, const std::vector<QString>& bodies) {
        // The tool signs in as the other account, sends each body with its own --send pair in the
        // given order, and --exit makes it leave afterwards, which ends the wait below.
        const auto account = services_->AccountOf(login);
        std::vector<std::string> argv{std::getenv("VELA_CHAT_TOOL"),
                                      "--host",
                                      services_->Get("VELA_CHAT_HOST"),
                                      "--port",
                                      services_->Get("VELA_CHAT_PORT"),
                                      "--jid",
                                      account.chatJid,
                                      "--to",
                                      to,
                                      "--exit"};
        for (const QString& body : bodies) {
            argv.push_back("--send");
            argv.push_back(body.toStdString());
        }
        ::setenv("VELA_CHAT_PASSWORD", account.chatPassword.c_str(), 1);
        // The password is put in this process's environment just around the start so that the
        // child inherits it, and removed right after.
        vela::test::PeerProcess tool;
        ASSERT_TRUE(tool.start(argv, sandbox_->path() / ("chat-" + login + ".out")));
        ::unsetenv("VELA_CHAT_PASSWORD");
        // The client's loop runs meanwhile, so the messages are received as they arrive.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tool.running(); }, 120000));
    }
    // Signs ivanov in, with the desk (petrova's account in the chat tool) listening and assigned to him.
    void SignInWithTheDeskListening(ChatListener& desk, const char* output) {
        // Assertions here abort only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop the test as well.
        SignIn("ivanov");
        ASSERT_TRUE(WaitSession([] { return Var()._ChatAvailable; }));
        const auto petrova = services_->AccountOf("petrova");
        ASSERT_TRUE(desk.Start({std::getenv("VELA_CHAT_TOOL"), "--host", services_->Get("VELA_CHAT_HOST"),
                                "--port", services_->Get("VELA_CHAT_PORT"), "--jid", petrova.chatJid},
                               sandbox_->path() / output, petrova.chatPassword));
        // The listener prints "[online]" once signed in; waiting for it means no message to the
        // desk is sent before it can receive it.
        ASSERT_TRUE(WaitSession([&] { return desk.Output().find("[online]") != std::string::npos; }))
            << desk.Output();
        QString fromJID, fromFIO, fromID, text;
        int type = 0;
        // The paramsforcontact command is fed straight into the client as if it came from petrova
        // over the chat, instead of being sent by a second tool; the out-parameters are filled and
        // ignored.
        client_->PrepareJabberMsgCmd(true, QString::fromStdString(petrova.chatJid),
                                     CreateJabberCmd("paramsforcontact", {"jabberoperator", "operatorid"},
                                                     {QString::fromStdString(petrova.chatJid), kPetrovaID}),
                                     fromJID, fromFIO, fromID, text, type);
    }
    // Every wait defaults to 120 s and keeps the Qt event loop running, so signals and network
    // events are handled while the condition is polled.
    bool WaitSession(const std::function<bool()>& condition, int ms = 120000) {
        return QTest::qWaitFor(condition, ms);
    }
    // Keeps only the last 8000 characters for failure messages: a 10000-character log gives
    // substr(2000), a 5000-character log is returned whole.
    std::string SipLog() const {
        const std::string text = sipLog_.toStdString();
        return text.substr(text.size() > 8000 ? text.size() - 8000 : 0);
    }
    // Argument 5 of each recorded OnJabberMsgPrepared is the shown text; the tests also read
    // argument 0 (who wrote it), 1 (the message type) and 3 (the sender name).
    QStringList ShownTexts() const {
        QStringList texts;
        for (const QList<QVariant>& args : *messages_)
            texts << args[5].toString();
        return texts;
    }

    // Static members shared by all tests: the services and sandbox are set up once per suite,
    // while the client, spy and log below are made again for each test.
    static inline std::unique_ptr<ClientSandbox> sandbox_;
    static inline std::unique_ptr<vela::voice::test::TPrivatePulse> pulse_;
    static inline SuiteServices services_;
    std::unique_ptr<TClient> client_;
    std::unique_ptr<QSignalSpy> messages_;
    QString sipLog_;
};

TEST_F(EndToEnd, NamedSignInConnectsTheChatAndRegistersThePhone) {
    SignIn("ivanov");
    // Checked at once without waiting, while the chat and the phone come up later and are polled.
    EXPECT_TRUE(Var()._UserAuthorized);
    EXPECT_TRUE(WaitSession([] { return Var()._ChatAvailable; })) << "chat did not sign in";
    EXPECT_TRUE(WaitSession([] { return Var()._CallsAvailable; })) << "phone did not register";
}

TEST_F(EndToEnd, ConsultantCommandsArriveOverTheChat) {
    SignIn("ivanov");
    ASSERT_TRUE(WaitSession([] { return Var()._ChatAvailable; }));
    const std::string ivanov = services_->AccountOf("ivanov").chatJid;
    const auto petrova = services_->AccountOf("petrova");
    SendAs("petrova", ivanov,
           {CreateJabberCmd("paramsforcontact",
                            {"sipoperator", "jabberoperator", "operatorid", "operatorname", "operatorlogin"},
                            {QString::fromStdString(petrova.sipUser), QString::fromStdString(petrova.chatJid),
                             kPetrovaID, "Петрова Анна Сергеевна", "petrova"}) +
                "Вас обслуживает консультант",
            "[cmd=callinfo,hcall=12,inboundcall=0,phonenumber=2000,state=5]",
            "[cmd=operatorsbusy]Все консультанты заняты",
            "[cmd=file,fromJID=" + QString::fromStdString(petrova.chatJid) + ",fromFIO=Петрова]отчёт.txt"});
    // The four bodies arrive in one sending run; the failure message lists whatever texts were
    // shown so far.
    ASSERT_TRUE(WaitSession([&] { return messages_->count() >= 4; }))
        << ShownTexts().join(" | ").toStdString();
    // The first command's trailing text is what the client shows, under the sender name the test
    // expects, with the connected-message type.
    const QList<QVariant> first = messages_->at(0);
    EXPECT_EQ(first[1].toInt(), hmtConnectedMsg);
    EXPECT_EQ(first[3].toString(), "Вела");
    EXPECT_EQ(first[5].toString(), "Вас обслуживает консультант");
    // Message 1, the callinfo command, is only counted; its effect is checked below through the
    // call handle and state it set.
    EXPECT_EQ(messages_->at(2)[1].toInt(), hmtServiceMsg);
    EXPECT_EQ(messages_->at(3)[1].toInt(), hmtFile);
    EXPECT_EQ(messages_->at(3)[5].toString(), "отчёт.txt");
    // The paramsforcontact, callinfo and file commands also change the session: the consultant id
    // and phone come from the first one, the handle 12 and state 5 from the second.
    EXPECT_EQ(Var()._PersonalUserID, kPetrovaID);
    EXPECT_EQ(Var()._PersonalPhoneNumber.toStdString(), petrova.sipUser);
    EXPECT_EQ(Var()._Call.hCall, 12u);
    EXPECT_EQ(Var()._CallState, 5);
    ASSERT_TRUE(client_->PersonalUserObject());

    // Another customer cannot give commands: his message shows what he wrote after the command list.
    messages_->clear();
    // The same command form sent by a customer account who is not the assigned consultant.
    const QString forged = "[cmd=paramsforcontact,sipoperator=666,operatorid=1]x";
    SendAs("sidorov", ivanov, {forged});
    ASSERT_TRUE(WaitSession([&] { return messages_->count() >= 1; }));
    // Shown as a plain message whose text is what follows the closing bracket, and the consultant
    // id stays unchanged.
    EXPECT_EQ(messages_->at(0)[1].toInt(), hmtMsg);
    EXPECT_EQ(messages_->at(0)[5].toString(), "x");
    EXPECT_EQ(Var()._PersonalUserID, kPetrovaID);
}

TEST_F(EndToEnd, CustomerMessagesReachTheAssignedConsultant) {
    ChatListener desk;
    ASSERT_NO_FATAL_FAILURE(SignInWithTheDeskListening(desk, "desk-listener.out"));
    // Whatever address the window gives, the assigned consultant gets the message.
    client_->JabberSendMessage("nobody@localhost", "Не работает принтер");
    EXPECT_TRUE(WaitSession([&] { return desk.Output().find("Не работает принтер") != std::string::npos; }))
        << desk.Output();
    // The listener prints each received message after "[message] " followed by the sender's
    // address, so this proves the message came from ivanov's account.
    EXPECT_NE(desk.Output().find("[message] " + services_->AccountOf("ivanov").chatJid), std::string::npos)
        << desk.Output();
    // A file the customer has put on the server is announced to the consultant at once, with the
    // folder it lies in (the customer's id), so his window offers it for download.
    client_->SaveFileSendInfo("X_schet.pdf", "12");
    EXPECT_TRUE(WaitSession([&] {
        const std::string out = desk.Output();
        return out.find("[cmd=file,") != std::string::npos && out.find("X_schet.pdf") != std::string::npos;
    })) << desk.Output();
    // The announcement names the customer's own user id as fromID, matching the existing comment
    // about the folder.
    EXPECT_NE(desk.Output().find("fromID=" + Var()._UserSettings.UserID.toStdString()), std::string::npos)
        << desk.Output();
    desk.Quit();
    // The sent message is also written to the local history of the current day.
    EXPECT_TRUE(client_->GetHistoryByDate(1)->XML().contains("Не работает принтер"));
}

TEST_F(EndToEnd, AMessageWrittenWhileTheChatIsDownIsSentOnceItIsBackAndShownWaitingUntilThen) {
    ChatListener desk;
    ASSERT_NO_FATAL_FAILURE(SignInWithTheDeskListening(desk, "desk-outbox.out"));

    // The link drops (not a sign-out): the chat is down and tries again by itself.
    client_->JC().TimerReconnect.setInterval(300);  // 5 s in service
    // The qualified call runs TWrenJabberClient's own Disconnect, bypassing any override in the
    // type JC returns, so the link drops without a sign-out.
    client_->JC().vela::chat::TWrenJabberClient::Disconnect();
    ASSERT_FALSE(Var()._ChatAvailable);
    QSignalSpy waiting(client_.get(), &TClient::OnJabberMsgWaiting);
    QSignalSpy delivered(client_.get(), &TClient::OnJabberMsgDelivered);
    // With an empty address the message still goes to the assigned consultant, as the listener
    // check below shows.
    client_->JabberSendMessage("", "Написано без связи");
    // The waiting signal comes during the send itself, since the count is checked at once without
    // running the event loop.
    ASSERT_EQ(waiting.count(), 1);
    EXPECT_EQ(delivered.count(), 0);

    ASSERT_TRUE(WaitSession([&] { return delivered.count() == 1; })) << desk.Output();
    EXPECT_TRUE(Var()._ChatAvailable);
    // Both signals carry the same first argument, which ties the delivery to the message that was
    // waiting.
    EXPECT_EQ(delivered.at(0)[0], waiting.at(0)[0]);
    EXPECT_TRUE(WaitSession([&] { return desk.Output().find("Написано без связи") != std::string::npos; }))
        << desk.Output();
    desk.Quit();
    const std::string out = desk.Output();
    // find and rfind agree only when the text occurs once (or not at all, which the wait above
    // rules out), so a resend after reconnecting would fail here.
    EXPECT_EQ(out.find("Написано без связи"), out.rfind("Написано без связи")) << out;  // once
}

TEST_F(EndToEnd, AMessageWrittenWhileTheChatIsDownIsKeptAcrossAnExitAndSentOnceAtTheNextSignIn) {
    ChatListener desk;
    ASSERT_NO_FATAL_FAILURE(SignInWithTheDeskListening(desk, "desk-outbox-exit.out"));
    const QString body = "Написано перед выходом";

    // The link drops and stays down until the program ends.
    client_->JC().vela::chat::TWrenJabberClient::Disconnect();
    // Turning automatic reconnection off keeps the message unsent until the client is destroyed.
    client_->JC().SetAutoConnect(false);
    ASSERT_FALSE(Var()._ChatAvailable);
    client_->JabberSendMessage("", body);
    EXPECT_EQ(client_->UnsentChatMessages(), 1);
    // The folder is taken from the settings file before the client is destroyed, since the client
    // is needed to ask for it.
    const QDir folder = QFileInfo(client_->SettingsFileName()).absoluteDir();
    // The exit path runs first so the unsent message is written to disk, then the client and store
    // manager are freed as in TearDown.
    RunExitPath(*client_);
    client_.reset();
    vela::store::FreeORMManager();

    // Kept in a file of the account's own, readable by its owner only.
    const QStringList kept = folder.entryList({"chat-outbox-*.json"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << folder.path().toStdString();
    EXPECT_EQ(QFileInfo(folder.filePath(kept[0])).permissions() & 0x0077, 0);  // nothing for group, others
    const std::string out = desk.Output();
    // The message must not have reached the desk during the exit.
    EXPECT_EQ(out.find(body.toStdString()), std::string::npos) << out;

    // The next start signs the same account in: the message goes out, shown waiting until the server has it.
    client_ = sandbox_->NewClient();
    messages_ = std::make_unique<QSignalSpy>(client_.get(), &TClient::OnJabberMsgPrepared);
    QSignalSpy waiting(client_.get(), &TClient::OnJabberMsgWaiting);
    QSignalSpy delivered(client_.get(), &TClient::OnJabberMsgDelivered);
    SignIn("ivanov");
    ASSERT_TRUE(WaitSession([&] { return waiting.count() == 1; }));
    EXPECT_TRUE(ShownTexts().contains(body)) << ShownTexts().join(" | ").toStdString();
    // Once the message is taken back into the client, the file is removed.
    EXPECT_TRUE(folder.entryList({"chat-outbox-*.json"}, QDir::Files).isEmpty());
    ASSERT_TRUE(WaitSession([&] { return delivered.count() == 1; })) << desk.Output();
    EXPECT_EQ(delivered.at(0)[0], waiting.at(0)[0]);
    EXPECT_TRUE(WaitSession([&] { return desk.Output().find(body.toStdString()) != std::string::npos; }))
        << desk.Output();
    desk.Quit();
    const std::string received = desk.Output();
    EXPECT_EQ(received.find(body.toStdString()), received.rfind(body.toStdString())) << received;  // once
}

TEST_F(EndToEnd, CallToTheConsultantAnsweredByBaresipWritesItsDuration) {
    const auto petrova = services_->AccountOf("petrova");
    vela::core::test::FarPhone consultant;
    // "auto" makes the far phone answer incoming calls on its own.
    ASSERT_TRUE(consultant.Start(sandbox_->path() / "baresip-answer", petrova.sipUser, petrova.sipPassword,
                                 services_->Port("SIP"), "auto"));
    SignIn("ivanov");
    ASSERT_TRUE(WaitSession([] { return Var()._CallsAvailable; }));
    QString fromJID, fromFIO, fromID, text;
    int type = 0;
    // The command gives the session petrova's SIP user as the consultant's phone, which is the
    // number the call below dials.
    client_->PrepareJabberMsgCmd(
        true, QString::fromStdString(petrova.chatJid),
        CreateJabberCmd("paramsforcontact", {"sipoperator", "jabberoperator", "operatorid", "operatorname"},
                        {QString::fromStdString(petrova.sipUser), QString::fromStdString(petrova.chatJid),
                         kPetrovaID, "Петрова Анна Сергеевна"}),
        fromJID, fromFIO, fromID, text, type);
    messages_->clear();

    // With a consultant assigned, this starts an outbound call to her number.
    client_->ITiva_AnswerCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsConnected(); })) << consultant.Log();
    // Exactly one message, "calling the consultant", must have been shown by the time the call
    // connects.
    ASSERT_TRUE(messages_->count() == 1) << ShownTexts().join(" | ").toStdString();
    EXPECT_TRUE(Var()._Call.IsOutbound());
    EXPECT_EQ(Var()._Call.PhoneNumber.toStdString(), petrova.sipUser);
    // Holding the call for 1.5 s makes the written duration at least one second, which the pattern
    // below requires: it accepts 00:00:01 to 00:00:09.
    QTest::qWait(1500);
    ASSERT_TRUE(Var()._Call.IsConnected()) << SipLog();
    client_->ITiva_DropCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsEmpty(); }));
    ASSERT_TRUE(WaitSession([&] { return messages_->count() >= 2; }));
    const QStringList texts = ShownTexts();
    EXPECT_EQ(texts[0], "Звоним консультанту");
    EXPECT_TRUE(QRegularExpression("^Звонок завершен\\. Продолжительность звонка 00:00:0[1-9]$")
                    .match(texts[1])
                    .hasMatch())
        << texts.join(" | ").toStdString();
    // The call's closing text is also kept in the local history of the current day.
    EXPECT_TRUE(client_->GetHistoryByDate(1)->XML().contains(texts[1]));
}

// A "call" command while our own call still rings at the far end: calls are not available, and
// the ringing call is neither answered by us nor placed a second time.
TEST_F(EndToEnd, CallCommandWhileOurCallRingsSaysCallsAreNotAvailable) {
    const auto petrova = services_->AccountOf("petrova");
    vela::core::test::FarPhone consultant;
    // "manual" makes the far phone ring without answering, so our outbound call stays unanswered.
    ASSERT_TRUE(consultant.Start(sandbox_->path() / "baresip-ring", petrova.sipUser, petrova.sipPassword,
                                 services_->Port("SIP"), "manual"));
    SignIn("ivanov");
    ASSERT_TRUE(WaitSession([] { return Var()._CallsAvailable; }));
    // Setting the consultant's phone directly in the session replaces the paramsforcontact command
    // of the previous test.
    Session().Edit()->_PersonalPhoneNumber = QString::fromStdString(petrova.sipUser);

    client_->ITiva_AnswerCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsOutbound() && Var()._Call.State == 5; })) << SipLog();
    // The ringing call's handle is kept to prove later that no second call replaced it.
    const uint32_t ringing = Var()._Call.hCall;
    QString text;
    // The command is refused with result 3 and the text below while our call rings.
    EXPECT_EQ(client_->RunVelaCommand("call", "", text), 3);
    EXPECT_EQ(text, "Звонки не доступны");
    client_->ITiva_AnswerCall();  // the window's button: nothing either
    // Counts all calls with both flags set; exactly one means the button did not place another.
    EXPECT_EQ(client_->Sip().GetCallsCount(true, true), 1);
    EXPECT_EQ(Var()._Call.hCall, ringing);
    EXPECT_TRUE(Var()._Call.IsOutbound() && Var()._Call.State == 5);

    client_->ITiva_DropCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsEmpty(); })) << SipLog();
}

TEST_F(EndToEnd, IncomingCallNotAnsweredIsMissed) {
    const auto petrova = services_->AccountOf("petrova");
    const auto ivanov = services_->AccountOf("ivanov");
    vela::core::test::FarPhone consultant;
    ASSERT_TRUE(consultant.Start(sandbox_->path() / "baresip-dial", petrova.sipUser, petrova.sipPassword,
                                 services_->Port("SIP"), "manual"));
    SignIn("ivanov");
    ASSERT_TRUE(WaitSession([] { return Var()._CallsAvailable; }));
    messages_->clear();

    consultant.Command("/dial " + ivanov.sipUser);
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsIncoming(); })) << consultant.Log();
    // Lets the incoming call ring for half a second before the caller hangs up.
    QTest::qWait(500);
    consultant.Command("/hangup");
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsEmpty(); }));
    ASSERT_TRUE(WaitSession([&] { return messages_->count() >= 2; }));
    // Exactly two texts, in order: the incoming call announced, then marked as missed.
    EXPECT_EQ(ShownTexts(), QStringList({"Звонит консультант", "Пропущенный звонок"}));
    // Argument 0 is true for both, so each message is shown as written by the consultant.
    for (const QList<QVariant>& args : *messages_)
        EXPECT_TRUE(args[0].toBool()) << "authored by the consultant";
}

// A call to a number the phone service does not know says why it failed.
TEST_F(EndToEnd, ACallToAnUnknownNumberSaysWhyItFailed) {
    SignIn("ivanov");
    ASSERT_TRUE(WaitSession([] { return Var()._CallsAvailable; }));
    // The sales line number is set in the session to one the phone service does not know.
    Session().Edit()->_PhoneNumberCommonSale = QStringLiteral("2999");
    messages_->clear();
    client_->CallMakeOnSipcommonsale();
    // Waits for both the two texts and the end of the call, since the failure text can come before
    // the call is cleared.
    ASSERT_TRUE(WaitSession([&] { return messages_->count() >= 2 && Var()._Call.IsEmpty(); })) << SipLog();
    const QStringList texts = ShownTexts();
    EXPECT_EQ(texts.value(0), "Звоним на линию продаж");
    EXPECT_EQ(texts.value(1), "Звонок не состоялся: номер не найден") << SipLog();
    // The failure reason is kept in the local history as well.
    EXPECT_TRUE(client_->GetHistoryByDate(1)->XML().contains(texts.value(1)));
}

// The consultant's own call to the customer she serves is not "calling the consultant".
TEST_F(EndToEnd, TheConsultantsCallToHerCustomerSaysSo) {
    const auto ivanov = services_->AccountOf("ivanov");
    vela::core::test::FarPhone customer;
    ASSERT_TRUE(customer.Start(sandbox_->path() / "baresip-customer", ivanov.sipUser, ivanov.sipPassword,
                               services_->Port("SIP"), "auto"));
    SignIn("petrova");
    ASSERT_TRUE(WaitSession([] { return Var()._CallsAvailable; }));
    // Signed in as petrova, the client takes the consultant's role, which changes the text shown
    // for the call.
    ASSERT_TRUE(client_->IsOperator());
    // The customer's phone stands where the consultant's would be, so the call goes to ivanov's
    // far phone.
    Session().Edit()->_PersonalPhoneNumber = QString::fromStdString(ivanov.sipUser);
    messages_->clear();
    client_->ITiva_AnswerCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsConnected(); })) << customer.Log();
    ASSERT_GE(messages_->count(), 1);
    EXPECT_EQ(ShownTexts().value(0), "Звоним клиенту");
    client_->ITiva_DropCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsEmpty(); }));
    // Her phone's registration goes with her: the next test's client binds the same SIP port.
    client_->ITiva_UnLogin();
    // Waits until the phone is no longer available, so her registration has really ended before
    // the next test starts.
    ASSERT_TRUE(WaitSession([] { return !Var()._CallsAvailable; }));
}

// Another program signs in with the saved login in other letters while a call runs: that is the same
// sign-in, so nothing happens and the call goes on.
TEST_F(EndToEnd, AuthorizationCommandWithTheLoginInOtherLettersKeepsTheRunningCall) {
    const auto petrova = services_->AccountOf("petrova");
    vela::core::test::FarPhone consultant;
    ASSERT_TRUE(consultant.Start(sandbox_->path() / "baresip-answer", petrova.sipUser, petrova.sipPassword,
                                 services_->Port("SIP"), "auto"));
    SignIn("ivanov");
    ASSERT_TRUE(WaitSession([] { return Var()._CallsAvailable; }));
    Session().Edit()->_PersonalPhoneNumber = QString::fromStdString(petrova.sipUser);
    client_->ITiva_AnswerCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsConnected(); })) << consultant.Log();
    // Waits for the far end's own log too, so the call is established on both sides before the
    // sign-in command runs.
    ASSERT_TRUE(WaitSession([&] { return consultant.Log().find("Call established") != std::string::npos; }))
        << consultant.Log();
    const uint32_t call = Var()._Call.hCall;

    const QString password = QString::fromStdString(services_->AccountOf("ivanov").password);
    QString text;
    // The login and password are each followed by the character 3; the login differs from the
    // saved one only in letter case.
    const QString params = QStringLiteral("IvaNov") + QChar(3) + password + QChar(3);
    // Result 0 means the command succeeded; the checks below show the running call was neither
    // dropped nor replaced.
    EXPECT_EQ(client_->RunVelaCommand("authorization", params, text), 0) << text.toStdString();
    EXPECT_TRUE(Var()._UserAuthorized);
    EXPECT_TRUE(Var()._Call.IsConnected()) << SipLog();
    EXPECT_EQ(Var()._Call.hCall, call);
    EXPECT_EQ(client_->Sip().GetCallsCount(true, true), 1);

    client_->ITiva_DropCall();
    ASSERT_TRUE(WaitSession([] { return Var()._Call.IsEmpty(); }));
    // The far phone's log confirms the call was closed on its side as well.
    ASSERT_TRUE(WaitSession([&] { return consultant.Log().find("session closed") != std::string::npos; }))
        << consultant.Log();
}

// A day's conversation outlives restarts of either side. The customer's first message, written
// before any consultant serves him, stays in the consultant's list when she takes him; afterwards
// both sides' histories hold what each of them wrote, every message once.
TEST_F(EndToEnd, AConversationSurvivesRestartsOfBothSides) {
    const QString ivanovID = "C0000000-0000-4000-8000-000000000001";
    // The current time in milliseconds makes the texts unique, so counts are not disturbed by
    // messages left on the server by earlier runs.
    const QString tag = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString first = "Первый вопрос " + tag, answer = "Ответ консультанта " + tag,
                  second = "Второй вопрос " + tag;
    // Restarts the program as in the exit test: exit path, spy and client freed, store manager
    // released, then a new client signed in as the given login.
    const auto restartAs = [&](const std::string& login) {
        RunExitPath(*client_);
        messages_.reset();
        client_.reset();
        vela::store::FreeORMManager();
        client_ = sandbox_->NewClient();
        messages_ = std::make_unique<QSignalSpy>(client_.get(), &TClient::OnJabberMsgPrepared);
        SignIn(login);
    };
    // Counts how often a text occurs in a response's XML, so a duplicated message shows up as a
    // count of 2.
    const auto times = [](const std::unique_ptr<vela::store::TORMResponse>& response, const QString& text) {
        return response->XML().count(text);
    };

    SignIn("ivanov");
    // The check that no consultant is assigned yet is what makes the first message one written
    // before service begins.
    ASSERT_TRUE(Var()._PersonalUserID.isEmpty()) << "no consultant serves him yet";
    // The message goes to the address in the user's chat settings.
    client_->JabberSendMessage(Var()._JabberSettings.GetRemoteJID(), first);

    ASSERT_NO_FATAL_FAILURE(restartAs("petrova"));
    ASSERT_TRUE(client_->IsOperator());
    // The customer's first message is already in the consultant's list after her sign-in.
    EXPECT_EQ(times(client_->GetMessagesForOperator(), first), 1);
    // "Подключиться к клиенту" on that message: her list is read again.
    client_->BeginService(ivanovID, QString::fromStdString(services_->AccountOf("ivanov").chatJid));
    ASSERT_EQ(client_->ServiceUserID(), ivanovID);
    // Reading the list again after taking the customer must not duplicate it.
    EXPECT_EQ(times(client_->GetMessagesForOperator(), first), 1);
    // An empty address sends the answer to the customer she now serves.
    client_->JabberSendMessage("", answer);

    ASSERT_NO_FATAL_FAILURE(restartAs("ivanov"));
    auto history = client_->GetHistoryByDate(1);
    EXPECT_EQ(times(history, first), 1) << history->XML().toStdString();
    EXPECT_EQ(times(history, answer), 1) << history->XML().toStdString();
    client_->JabberSendMessage(Var()._JabberSettings.GetRemoteJID(), second);

    ASSERT_NO_FATAL_FAILURE(restartAs("petrova"));
    const auto list = client_->GetMessagesForOperator();
    history = client_->GetHistoryByDate(1);
    // Each of the three texts occurs exactly once in both the consultant's list and her history.
    for (const QString& text : {first, answer, second}) {
        EXPECT_EQ(times(list, text), 1) << text.toStdString() << "\n" << list->XML().toStdString();
        EXPECT_EQ(times(history, text), 1) << text.toStdString() << "\n" << history->XML().toStdString();
    }
    // Ends the service of ivanov so the consultant is not left serving him after the test.
    client_->EndService(ivanovID);
}

}  // namespace
