// The four-line phone object against kamailio and baresip: registration reports, a second incoming
// call ringing on line 1 while line 0 talks, refusal with 486, the far end ending the call, a transfer
// that fails, the last SIP response text, DTMF with a pause, the SIP.log file, the registrar forgetting
// the phone after DisConnect, and the line-count rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "client/voice/PhoneLines.h"
#include "media_pulse.h"
#include "sipengine_far_ends.h"

namespace vela::voice::test {
namespace {

struct Peers : RegistrarPeers {
    Baresip b, c;
    Peers() : RegistrarPeers("media-phone") {
        if (!failure.empty()) return;
        auto tone = scratch.path() / "tone.wav";
        WriteToneWav(tone, 30, 440);
        StartFarEnds({{b, "b", "1002", tone, "auto"}, {c, "c", "1003", tone, "auto"}});
    }
};

Peers* peers = nullptr;
QCoreApplication* app = nullptr;
TPrivatePulse* pulse = nullptr;  // the phone's devices: real device code, headless

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        pulse = new TPrivatePulse;
        pulse->Start();
        static int argc = 1;
        static char name[] = "media_phone_test";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    void TearDown() override {
        delete peers;
        peers = nullptr;
        delete app;
        delete pulse;
    }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Runs the main thread's events until the condition holds.
bool Pump(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class Phone : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peers) peers = new Peers();
        if (!peers->ok) FAIL() << peers->failure;
        phone = std::make_unique<TSipObject>();
        phone->SipLogWriter = [this](const QString& tag, const QString& text) {
            log += (tag + "\t" + text + "\n").toStdString();
        };
        phone->SetSIPRegistered = [this](bool on) { registered.push_back(on); };
        phone->CallInfo2 = [this](const TCallData& d) { reports.push_back(d); };
        phone->Client().LocalPort = vela::test::FreeUdpPort();
        // Below the ephemeral range (the far ends' and the free-port lookups' ports), in a block of this
        // program's own (22000-23999), so that test programs running side by side never share a port.
        const int rtp = 22000 + (::getpid() % 50) * 40;
        phone->Client().RtpPortMin = rtp;
        phone->Client().RtpPortMax = rtp + 38;
        TSIPSettings s;
        s.UseSIP = true;
        s.Server = QString("127.0.0.1:%1").arg(peers->kamailio.Port());
        s.User = s.Login = "1001";
        s.Password = "secret1001";
        s.DTMFMode = dtmfRFC2833;
        phone->LoadAccountInfo(s);
        phone->Connect();
        ASSERT_TRUE(Pump([&] { return phone->Connected(); })) << _LastSIPError.toStdString() << log;
    }
    void TearDown() override {
        if (phone) phone->DisConnect();
        phone.reset();
        if (peers && peers->ok) peers->HangUpAll();
        std::this_thread::sleep_for(200ms);
    }
    bool Reported(int line, int state) {
        for (const auto& r : reports)
            if (r._SIPClientIndex == line && r.State == state) return true;
        return false;
    }

    std::unique_ptr<TSipObject> phone;
    std::string log;
    std::vector<bool> registered;
    std::vector<TCallData> reports;
};

TEST_F(Phone, SecondIncomingCallRingsOnLineOneWhileLineZeroTalks) {
    EXPECT_EQ(registered, std::vector<bool>{true});
    EXPECT_TRUE(phone->SIPLineOk());
    EXPECT_NE(log.find("[SIP]\tRegistrationOk"), std::string::npos);
    EXPECT_NE(log.find("[SIP]\t-> (Send) REGISTER"), std::string::npos) << log;

    peers->b.Command("/dial 1001");
    ASSERT_TRUE(Pump([&] { return phone->LineIsPresent(0); })) << log;
    ASSERT_TRUE(Pump([&] { return Reported(0, 5); }));
    const TCallData& ringing = reports.back();
    EXPECT_EQ(ringing.Origin, 2);
    EXPECT_EQ(ringing.AvailableActions, 0x13);
    EXPECT_EQ(ringing.CallerID, "1002");
    EXPECT_EQ(ringing.LineName, "SIP/1001");
    EXPECT_EQ(ringing.ATC, "LocalSIPClient");
    EXPECT_EQ(phone->GetLineActiveIndex(), 0);

    auto mark = peers->b.Mark();
    phone->CallAnswer();
    ASSERT_TRUE(Pump([&] { return Reported(0, 8); })) << log;
    EXPECT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
    EXPECT_TRUE(phone->Line(0).bAnswered);

    peers->c.Command("/dial 1001");
    ASSERT_TRUE(Pump([&] { return phone->LineIsPresent(1) && Reported(1, 5); })) << log;
    EXPECT_EQ(phone->GetCallsCount(true, false), 1);
    EXPECT_EQ(phone->GetCallsCount(false, true), 1);
    EXPECT_EQ(phone->Line(0).SipCall->GetState(), csActive) << "line 0 keeps talking";

    // Refusing the waiting call: 486 to its caller, line 1 empty again.
    auto markC = peers->c.Mark();
    std::string closed;
    phone->CallDrop(phone->Line(1).SipCall);
    EXPECT_TRUE(peers->c.WaitEvent("CALL_CLOSED", markC, 5s, &closed));
    EXPECT_NE(closed.find("486"), std::string::npos) << closed;
    EXPECT_FALSE(phone->LineIsPresent(1));
    EXPECT_TRUE(phone->LineIsPresent(0));

    // The far end ends the talking call: an answered call plays Sound/Busy.wav when it exists.
    vela::test::ScratchDir folder("media-phone-sound");
    std::filesystem::create_directories(folder.path() / "Sound");
    WriteToneWav(folder.path() / "Sound" / "Busy.wav", 1, 425);
    phone->ProgramFolder = QString::fromStdString(folder.path().string());
    peers->b.Command("/hangup");
    ASSERT_TRUE(Pump([&] { return !phone->LineIsPresent(0); })) << log;
    EXPECT_TRUE(phone->BusyPlaying());
    EXPECT_TRUE(Reported(0, 0));
    EXPECT_NE(log.find("Bye"), std::string::npos);
}

// A transfer the far end cannot complete (nobody has the number: the proxy's 404 comes back in the far
// end's NOTIFY) leaves the call on its line, and the owner gets the line's state again with the refusal
// as the last SIP status.
TEST_F(Phone, FailedTransferIsReportedAndTheCallStaysOnItsLine) {
    auto mark = peers->b.Mark();
    phone->CallMake("1002");
    ASSERT_TRUE(Pump([&] { return Reported(0, 8); })) << log;
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
    reports.clear();
    phone->TransferCall("1999");
    auto refusalReported = [&] {
        return std::any_of(reports.begin(), reports.end(), [](const TCallData& r) {
            return r._SIPClientIndex == 0 && r.State == 8 && r.SipLastStatus == 404;
        });
    };
    ASSERT_TRUE(Pump(refusalReported, 15000)) << log;
    EXPECT_TRUE(phone->LineIsPresent(0));
    EXPECT_EQ(phone->Line(0).SipCall->GetState(), csActive);
    EXPECT_FALSE(Reported(0, 0)) << "the line was never reported empty";
}

// The SIP log goes to the user's downloads folder when he has one; without one it joins the other
// logs, and no downloads folder is made in his home.
TEST(SipLogPlace, DownloadsFolderWhenPresentElseTheLogsFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const char* const names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    std::vector<std::optional<QByteArray>> saved;
    for (const char* name : names)
        saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    const QString downloads = home.path() + "/Downloads";

    const QString without = TSIPObj::SipLogFileName();
    EXPECT_FALSE(QFileInfo::exists(downloads)) << "a downloads folder was made";
    EXPECT_TRUE(without.endsWith("/SIP.log")) << without.toStdString();
    EXPECT_FALSE(without.startsWith(downloads)) << without.toStdString();
    EXPECT_TRUE(QFileInfo(QFileInfo(without).path()).isDir()) << without.toStdString();

    ASSERT_TRUE(QDir().mkpath(downloads));
    EXPECT_EQ(TSIPObj::SipLogFileName(), downloads + "/SIP.log");

    for (size_t i = 0; i < saved.size(); ++i)
        saved[i] ? qputenv(names[i], *saved[i]) : qunsetenv(names[i]);
}

// The phone keeps its own SIP log: "SIP.log" (where, below), started afresh by each phone
// with the header entries, then every message and handler entry of the registration.
TEST_F(Phone, WritesTheSipLogFile) {
    const QString fileName = TSIPObj::SipLogFileName();
    EXPECT_TRUE(fileName.endsWith("/SIP.log")) << fileName.toStdString();
    EXPECT_TRUE(fileName.startsWith(QDir::homePath())) << "HOME points at the test's scratch folder";
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n");
    QStringList entries;  // tag and text of each entry's first line
    const QRegularExpression stamp("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\t");
    for (const QString& line : lines)
        if (stamp.match(line).hasMatch()) entries << line.mid(24);
    ASSERT_GE(entries.size(), 5) << lines.join("\n").toStdString();
    EXPECT_TRUE(entries[0].startsWith("LOG\tFileName="));
    EXPECT_TRUE(entries[1].startsWith("LOG\tVersion="));
    EXPECT_EQ(entries[2], QString::fromUtf8("LOG\tЛог запущен"));
    auto index = [&](const QString& prefix) {
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].startsWith(prefix)) return i;
        return -1;
    };
    const int sent = index("[SIP]\t-> (Send) REGISTER sip:127.0.0.1");
    const int challenged = index("[SIP]\t<- (Receive) SIP/2.0 401");
    const int ok = index("[SIP]\tRegistrationOk");
    EXPECT_GE(sent, 3) << entries.join("\n").toStdString();
    EXPECT_GT(challenged, sent);
    EXPECT_GT(ok, challenged);
}

TEST_F(Phone, LastSipResponseAndDtmfWithPause) {
    phone->CallMake("1099");
    ASSERT_TRUE(Pump([&] { return !phone->LineIsPresent(0); })) << log;
    // The response's log line may be handled just after the call's end.
    EXPECT_TRUE(Pump([] { return _LastSIPResultMsg == "404 Not Found"; }, 2000))
        << _LastSIPResultMsg.toStdString();
    EXPECT_FALSE(phone->BusyPlaying()) << "an unanswered call that is rejected plays no busy tone";

    auto mark = peers->b.Mark();
    phone->CallMake("1002");
    ASSERT_TRUE(Pump([&] { return Reported(0, 8); })) << log;
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
    EXPECT_EQ(reports.back().Origin, 1);
    EXPECT_EQ(reports.back().CalledId, "1002");
    EXPECT_EQ(reports.back().AvailableActions, 0x35);
    phone->DTMF("12p3");
    EXPECT_TRUE(Pump([&] { return DtmfDigits(peers->b.Events()).size() >= 3; }, 10000))
        << "needs capture ticks";
    EXPECT_EQ(DtmfDigits(peers->b.Events()), "123");

    phone->Hold();
    EXPECT_TRUE(Reported(0, 10));
    phone->HoldUnHold();
    EXPECT_EQ(reports.back().State, 8);
    phone->CallDrop();
    EXPECT_TRUE(Pump([&] { return !phone->LineIsPresent(0); }));
    phone->DisConnect();
    EXPECT_EQ(registered.back(), false);
    EXPECT_FALSE(phone->SIPLineOk());
}

// DisConnect unregisters and deactivates at once: the registrar's challenge to the unregistration is still
// answered, so it forgets the contact and a later call to the user is refused by the registrar itself
// instead of being forked to the closed port.
TEST_F(Phone, DisConnectRemovesTheContactAtTheRegistrar) {
    phone->DisConnect();
    EXPECT_EQ(registered.back(), false);
    auto sentUnregistrations = [&] {
        int n = 0;
        for (auto at = log.find("Contact: *"); at != std::string::npos; at = log.find("Contact: *", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(Pump([&] { return sentUnregistrations() == 2; }, 2000))
        << "plain and answering the challenge\n"
        << log;
    auto mark = peers->c.Mark();
    peers->c.Command("/dial 1001");
    std::string closed;
    ASSERT_TRUE(peers->c.WaitEvent("CALL_CLOSED", mark, 10s, &closed)) << log;
    EXPECT_NE(closed.find("404"), std::string::npos) << closed;
}

TEST_F(Phone, UnansweredIncomingCallIsRefusedAfterTOAnswer) {
    phone->DisConnect();
    TSIPSettings s = phone->SIPSettings;
    s.TOAnswer = 1;
    phone->LoadAccountInfo(s);
    phone->Connect();
    ASSERT_TRUE(Pump([&] { return phone->Connected(); })) << _LastSIPError.toStdString() << log;
    auto mark = peers->c.Mark();
    peers->c.Command("/dial 1001");
    ASSERT_TRUE(Pump([&] { return phone->LineIsPresent(0); })) << log;
    EXPECT_TRUE(phone->TonePlaying()) << "the ring tone plays while no call is active";
    std::string closed;
    ASSERT_TRUE(Pump([&] { return peers->c.WaitEvent("CALL_CLOSED", mark, 0ms, &closed); }, 6000));
    EXPECT_NE(closed.find("486"), std::string::npos) << closed;
    EXPECT_TRUE(Pump([&] { return !phone->LineIsPresent(0); }));
    EXPECT_FALSE(phone->TonePlaying());
}

TEST_F(Phone, DtmfByEachMethod) {
    struct {
        const char* name;
        TDtmfMethod method;
        std::string keys;
    } rows[] = {
        {"in-band", dtmfInBand, "45"}, {"sip-info", dtmfSipInfo, "78"}, {"rfc2833", dtmfRFC2833, "9#"}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        phone->Client().DtmfMethod = r.method;
        auto mark = peers->b.Mark();
        phone->CallMake("1002");
        ASSERT_TRUE(
            Pump([&] { return phone->LineIsPresent(0) && phone->Line(0).SipCall->GetState() == csActive; }));
        ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
        // In-band clips need the capture clock running; a fresh stream of the test daemon starts late.
        std::this_thread::sleep_for(r.method == dtmfInBand ? 2500ms : 300ms);
        log.clear();
        phone->DTMF(QString::fromStdString(r.keys));
        Pump([] { return false; }, 1000);
        phone->CallDrop();
        ASSERT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s));
        ASSERT_TRUE(Pump([&] { return !phone->LineIsPresent(0); }));
        std::this_thread::sleep_for(300ms);
        if (r.method == dtmfInBand) {
            EXPECT_EQ(RecordedKeys(peers->scratch.path() / "b" / "rec"), r.keys);
        } else if (r.method == dtmfSipInfo) {
            for (char key : r.keys)
                EXPECT_NE(log.find(std::string("Signal= ") + key), std::string::npos) << log;
            EXPECT_NE(log.find("INFO sip:"), std::string::npos);
        } else {
            std::string all = peers->b.Events();
            EXPECT_NE(DtmfDigits(all).find(r.keys), std::string::npos) << all;
        }
    }
}

TEST(PhoneLines, MaxLinesCount) {
    TSipObject phone;
    phone.SetMaxLinesCount(7);
    EXPECT_EQ(phone.GetMaxLinesCount(), 4);
    phone.SetMaxLinesCount(1);
    EXPECT_EQ(phone.GetMaxLinesCount(), 1);
    EXPECT_EQ(phone.GetLineActiveIndex(), -1);
    EXPECT_EQ(phone.GetRegisterInterval(), 60);
    phone.Connect();  // UseSIP off: nothing happens, nothing raised
    EXPECT_FALSE(phone.SIPLineOk());
}

}  // namespace
}  // namespace vela::voice::test
