// Voice heard end to end: our engine with its media against baresip far ends through kamailio on
// loopback. Tones both ways for PCMU, PCMA and GSM at 8 kHz, and a 6 kHz tone both ways for wideband
// Opus; DTMF "123#" both ways by RFC 2833 and in-band.
#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <map>
#include <numbers>
#include <regex>

#include "client/voice/AudioVirtualDevices.h"
#include "client/voice/Dtmf.h"
#include "client/voice/RtpCallMedia.h"
#include "client/voice/Wav.h"
#include "media_signal.h"
#include "sipengine_far_ends.h"

namespace vela::voice::test {
namespace {

namespace fs = std::filesystem;

const std::string kKeys = "123#";

// The far end's source: DTMF keys of 200 ms with 300 ms pauses, then silence.
std::vector<int16_t> KeySequence(const std::string& keys, int toneMs, int gapMs) {
    std::vector<int16_t> out(8 * 500, 0);
    for (char key : keys) {
        auto clip = DtmfToneClip(key);
        clip.resize(size_t(8 * toneMs));
        for (auto& s : clip)
            s = static_cast<int16_t>(s / 2);  // about -6 dB, as a far end might send it
        out.insert(out.end(), clip.begin(), clip.end());
        out.insert(out.end(), size_t(8 * gapMs), 0);
    }
    out.insert(out.end(), 8 * 30000, 0);
    return out;
}

// Our engine's event sink: records events and gives every call a clock microphone and a recorder, both
// at the call's rate as the sound devices would be.
class MediaEvents : public EventRecorder {
public:
    void OnAudioOpen(const ISipCallPtr& call) override {
        if (auto* media = CallMedia(*call)) {
            const int rate = CallSampleRate(*call);
            auto speaker = std::make_shared<TRecordingSpeaker>(rate);
            {
                std::lock_guard guard(lock_);
                speakers_[call.get()] = speaker;
            }
            media->SetSpeaker(speaker);
            media->SetMicrophone(std::make_shared<TClockMicrophone>(rate));
        }
        EventRecorder::OnAudioOpen(call);
    }
    void OnAudioClose(const ISipCallPtr& call) override {
        if (auto* media = CallMedia(*call)) {
            media->SetMicrophone(nullptr);
            media->SetSpeaker(nullptr);
        }
        EventRecorder::OnAudioClose(call);
    }
    std::vector<int16_t> Heard(const ISipCallPtr& call) {
        std::lock_guard guard(lock_);
        auto it = speakers_.find(call.get());
        return it == speakers_.end() ? std::vector<int16_t>{} : it->second->Samples();
    }

private:
    std::mutex lock_;
    std::map<ISipCall*, std::shared_ptr<TRecordingSpeaker>> speakers_;
};

struct Peers : RegistrarPeers {
    Baresip pcmu, pcma, gsm, keys, opus;

    Peers() : RegistrarPeers("media-e2e") {
        if (!failure.empty()) return;
        fs::path tone = scratch.path() / "tone440.wav";
        WriteToneWav(tone, 60, 440);
        fs::path keyWav = scratch.path() / "keys.wav";
        WriteWavFile(QString::fromStdString(keyWav.string()), KeySequence(kKeys, 200, 300), 8000);
        // baresip's file source plays at the codec's rate and channels.
        fs::path high = scratch.path() / "tone6k48.wav";
        WriteToneWav(high, 60, 6000, 48000, 2);
        StartFarEnds({{pcmu, "pcmu", "1002", tone, "auto", "pcmu"},
                      {pcma, "pcma", "1003", tone, "auto", "pcma"},
                      {gsm, "gsm", "1004", tone, "auto", "gsm"},
                      {keys, "keys", "1005", keyWav, "auto", "pcmu"},
                      {opus, "opus", "1006", high, "auto", "opus/48000/2"}});
    }
};

Peers* peers = nullptr;
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new StopPeersAfterLastTest(peers));

class MediaEndToEnd : public FarEndCallTest<MediaEvents> {
protected:
    MediaEndToEnd() : FarEndCallTest(24000, 50) {}
    RegistrarPeers& SharedPeers() override {
        if (!peers) peers = new Peers();
        return *peers;
    }
    void HangUp(Baresip& far, const ISipCallPtr& call) {
        FarEndCallTest::HangUp(far, call);
        std::this_thread::sleep_for(300ms);  // the recorder closes its file
    }
};

TEST_F(MediaEndToEnd, TonesArriveBothWaysForEachCodec) {
    struct {
        const char* name;
        Baresip* far;
        const char* number;
        int codec;
        double tolerance;  // of the level, relative
    } rows[] = {{"pcmu", &peers->pcmu, "1002", 0, 0.1},
                {"pcma", &peers->pcma, "1003", 8, 0.1},
                {"gsm", &peers->gsm, "1004", 3, 0.35}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto call = Dial(*r.far, r.number);
        ASSERT_TRUE(call) << events->LogText();
        EXPECT_EQ(call->GetAudioCodec(), r.codec);
        auto* media = CallMedia(*call);
        ASSERT_TRUE(media);
        media->PlayWav(std::make_shared<TWavFile>(Tone(8000 * 3, 1000, 8000)));
        std::this_thread::sleep_for(3500ms);
        auto heard = events->Heard(call);
        HangUp(*r.far, call);
        EXPECT_GT(heard.size(), 8000u * 2);
        EXPECT_NEAR(BestToneLevel(heard, 440), 8000, 8000 * r.tolerance) << "the far end's tone reached us";
        EXPECT_LT(BestToneLevel(heard, 1000), 800);
        auto received = LatestRecording(peers->Dir(r.name) / "rec");
        EXPECT_NEAR(BestToneLevel(received, 1000), 8000, 8000 * r.tolerance)
            << "our tone reached the far end";
    }
}

// A wideband Opus call carries what narrowband cannot: the far end's 6 kHz tone reaches our 16 kHz
// speaker, and the 6 kHz tone we play reaches its recording, both near their level. The 8 kHz calls
// above stay narrowband (their recorders run at 8 kHz).
TEST_F(MediaEndToEnd, WidebandOpusCarriesA6kHzToneBothWays) {
    Baresip& far = peers->opus;
    auto call = Dial(far, "1006");
    ASSERT_TRUE(call) << events->LogText();
    EXPECT_EQ(call->GetAudioCodec(), kPayloadOpus);
    EXPECT_EQ(CallSampleRate(*call), kWidebandRate);
    auto* media = CallMedia(*call);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->Session().SampleRate(), kWidebandRate);
    media->PlayWav(
        std::make_shared<TWavFile>(Tone(kWidebandRate * 3, 6000, 8000, kWidebandRate), kWidebandRate));
    std::this_thread::sleep_for(3500ms);
    auto heard = events->Heard(call);
    HangUp(far, call);
    ASSERT_GT(heard.size(), size_t(kWidebandRate) * 2);
    const double high = BestToneLevel(heard, 6000, kWidebandRate);
    RecordProperty("heard_6k", std::to_string(high));
    EXPECT_GT(high, 8000 * 0.4) << "the far end's 6 kHz tone reached us";
    EXPECT_LT(BestToneLevel(heard, 2000, kWidebandRate), 8000 * 0.05) << "not folded into the narrow band";
    auto received = LatestRecording(peers->Dir("opus") / "rec", kWidebandRate);
    const double sent = BestToneLevel(received, 6000, kWidebandRate);
    RecordProperty("sent_6k", std::to_string(sent));
    EXPECT_GT(sent, 8000 * 0.4) << "our 6 kHz tone reached the far end";
}

// RTCP with a stock phone: its reports arrive on our RTP port + 1 and are read (it reports on our
// stream), one of them echoes our sender report so the round trip is known, and the call's log ends with
// the loss, jitter and round trip of the call.
TEST_F(MediaEndToEnd, FarEndsReportsAreReadAndTheRoundTripIsKnown) {
    Baresip& far = peers->pcmu;
    auto call = Dial(far, "1002");
    ASSERT_TRUE(call) << events->LogText();
    auto* media = CallMedia(*call);
    ASSERT_TRUE(media);
    auto quality = [&] { return media->Session().Quality(); };
    ASSERT_TRUE(WaitUntil([&] { return quality().roundTripMs.has_value(); }, 60s))
        << RtcpQualityText(quality()) << "\n"
        << far.ReadLog();
    const TRtcpQuality q = quality();
    RecordProperty("rtcp", RtcpQualityText(q));
    EXPECT_GE(q.reportsReceived, 1);
    EXPECT_GE(q.reportsSent, 1);
    EXPECT_TRUE(q.farReported) << "the far end reported on our stream";
    EXPECT_GT(q.received, 50) << "its tone came";
    EXPECT_GE(*q.roundTripMs, 0);
    EXPECT_LT(*q.roundTripMs, 1000) << "loopback";
    HangUp(far, call);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string log = events->LogText();
            return log.find("RTCP: received ") != std::string::npos &&
                   log.find("round trip ") != std::string::npos;
        },
        5s))
        << events->LogText();
}

TEST_F(MediaEndToEnd, Rfc2833KeysBothWays) {
    Baresip& far = peers->pcmu;
    auto mark = far.Mark();
    auto call = Dial(far, "1002");
    ASSERT_TRUE(call);
    engine->SetDtmfCode(call, kKeys);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string all = far.Events();
            size_t n = 0;
            for (size_t at = all.find("CALL_DTMF_END"); at != std::string::npos;
                 at = all.find("CALL_DTMF_END", at + 1))
                ++n;
            return n >= kKeys.size();
        },
        5s))
        << far.Events();
    std::string got;
    std::string all = far.Events();
    std::regex start(
        "\"type\":\"CALL_DTMF_START\"[^\\n]*?\"param\":\"(.)\"|\"param\":\"(.)\"[^\\n]*?\"type\":\"CALL_DTMF_"
        "START\"");
    for (std::sregex_iterator it(all.begin(), all.end(), start), end; it != end; ++it)
        got += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    EXPECT_EQ(got, kKeys);
    (void)mark;

    far.Command("/sndcode " + kKeys);
    ASSERT_TRUE(events->WaitFor("Dtmf:#", 1, 5s)) << events->Names();
    std::string names = events->Names();
    std::string received;
    for (size_t at = names.find("Dtmf:"); at != std::string::npos; at = names.find("Dtmf:", at + 1))
        received += names[at + 5];
    EXPECT_EQ(received, kKeys) << "one report per key";
    HangUp(far, call);
}

TEST_F(MediaEndToEnd, InBandKeysBothWays) {
    // Out: the key clips played into the call arrive as tones the far end recorded.
    Baresip& far = peers->pcmu;
    auto call = Dial(far, "1002");
    ASSERT_TRUE(call);
    std::vector<int16_t> clips;
    for (char key : kKeys) {
        auto clip = DtmfToneClip(key);
        clips.insert(clips.end(), clip.begin(), clip.end());
        clips.insert(clips.end(), 8 * 200, 0);
    }
    CallMedia(*call)->PlayWav(std::make_shared<TWavFile>(clips));
    std::this_thread::sleep_for(2500ms);
    HangUp(far, call);
    EXPECT_EQ(DetectKeys(LatestRecording(peers->Dir("pcmu") / "rec")), kKeys);

    // In: the far end plays key tones; our detector reports each key once.
    auto keysCall = Dial(peers->keys, "1005");
    ASSERT_TRUE(keysCall);
    EXPECT_TRUE(events->WaitFor("Dtmf:#", 1, 6s)) << events->Names();
    std::string names = events->Names();
    std::string received;
    for (size_t at = names.find("Dtmf:"); at != std::string::npos; at = names.find("Dtmf:", at + 1))
        received += names[at + 5];
    EXPECT_EQ(received, kKeys);
    HangUp(peers->keys, keysCall);
}

}  // namespace
}  // namespace vela::voice::test
