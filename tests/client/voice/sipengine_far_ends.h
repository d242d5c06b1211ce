// What the end-to-end voice tests share: kamailio and the baresip far ends that every test of one program
// calls (made by the first test, stopped after the last), and a test with our engine registered as 1001.
#pragma once

#include "client/voice/RtpCallMedia.h"
#include "sipengine_peers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vela::voice::test {

// kamailio on a free port and baresip far ends registered with it, their files in one scratch folder. A
// program's peers derive from it and start their far ends in their constructor.
struct RegistrarPeers {
    // One far end: its folder in the scratch folder, its user, what it plays, how it answers and its codecs.
    struct FarEnd {
        Baresip& phone;
        std::string folder, user;
        std::filesystem::path source;
        std::string answerMode = "auto";
        std::string codecs = {};
    };

    explicit RegistrarPeers(const std::string& scratchName,
                            std::initializer_list<const char*> programs = {"kamailio", "baresip"})
        : scratch(scratchName) {
        failure = StartRegistrar(kamailio, scratch.path() / "kamailio", programs);
    }
    RegistrarPeers(const RegistrarPeers&) = delete;
    RegistrarPeers& operator=(const RegistrarPeers&) = delete;

    // Starts the far ends in turn; ok once every one runs.
    void StartFarEnds(std::initializer_list<FarEnd> farEnds) {
        if (!failure.empty()) return;
        for (const FarEnd& far : farEnds) {
            if (!far.phone.Start(Dir(far.folder), far.user, kamailio.Port(), far.source, far.answerMode,
                                 far.codecs)) {
                failure = "baresip did not start or register";
                return;
            }
            started_.push_back(&far.phone);
        }
        ok = true;
    }
    // Leaves every far end idle for the next test.
    void HangUpAll() {
        for (Baresip* far : started_)
            far->Command("/hangup");
    }
    std::filesystem::path Dir(const std::string& name) const { return scratch.path() / name; }

    // Declared first, so the far ends (members of the derived peers) stop before kamailio, and kamailio
    // before its folder goes.
    vela::test::ScratchDir scratch;
    Kamailio kamailio;
    bool ok = false;
    std::string failure;

private:
    std::vector<Baresip*> started_;
};

// Deletes the peers that the tests of one program share once the last test has run.
template <class Peers>
class StopPeersAfterLastTest : public ::testing::Environment {
public:
    explicit StopPeersAfterLastTest(Peers*& peers) : peers_(peers) {}
    void TearDown() override {
        delete peers_;
        peers_ = nullptr;
    }

private:
    Peers*& peers_;
};

// A test of our engine, with RTP media, against the shared far ends: registered as 1001 before the test,
// and every far end hung up after it. Its RTP ports are 40 from rtpBase + (process id % rtpSlots) * 40.
// Each program takes a block of its own below the ephemeral range (32768 up, where the far ends' RTP
// ports and every free-port lookup's are): integration 20000, phone 22000, media 24000, mux 26000.
// Sharing a port with another program would hand its packets to whichever socket the kernel picks.
template <class Events>
class FarEndCallTest : public ::testing::Test {
protected:
    FarEndCallTest(int rtpBase, int rtpSlots) : rtpBase_(rtpBase), rtpSlots_(rtpSlots) {}

    // The program's shared peers, made on the first call.
    virtual RegistrarPeers& SharedPeers() = 0;

    void SetUp() override {
        shared_ = &SharedPeers();
        if (!shared_->ok) FAIL() << shared_->failure;
        engine = CreateSipEngine(vela::test::FreeUdpPort());
        engine->SetEventHandler(events);
        engine->SetMediaFactory(std::make_shared<TRtpMediaFactory>());
        const int rtp = rtpBase_ + (::getpid() % rtpSlots_) * 40;
        engine->SetRtpPortMin(rtp);
        engine->SetRtpPortMax(rtp + 38);
        engine->SetActive(true);
        account = engine->AddAccount("", "127.0.0.1:" + std::to_string(shared_->kamailio.Port()), "",
                                     "secret1001", "1001");
        account->SetLocalIP("127.0.0.1");
        engine->RegisterAccount(account);
        ASSERT_TRUE(WaitUntil([&] { return account->GetState() == rsConnected; }, 5s));
    }
    void TearDown() override {
        if (engine) engine->SetActive(false);
        if (shared_ && shared_->ok) shared_->HangUpAll();
        std::this_thread::sleep_for(200ms);
    }

    // Our call to number, once both sides have it established; null when they do not.
    ISipCallPtr Dial(Baresip& far, const std::string& number) {
        auto mark = far.Mark();
        auto call = engine->MakeCall(account, number, -1, -1);
        if (!WaitUntil([&] { return call->GetState() == csActive; }, 5s) ||
            !far.WaitEvent("CALL_ESTABLISHED", mark, 5s))
            return nullptr;
        return call;
    }
    void HangUp(Baresip& far, const ISipCallPtr& call) {
        auto mark = far.Mark();
        engine->HangUp(call);
        EXPECT_TRUE(far.WaitEvent("CALL_CLOSED", mark, 5s));
    }

    std::shared_ptr<Events> events = std::make_shared<Events>();
    ISipEnginePtr engine;
    ISipAccountPtr account;

private:
    int rtpBase_, rtpSlots_;
    RegistrarPeers* shared_ = nullptr;
};

}  // namespace vela::voice::test
