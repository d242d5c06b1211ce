// Opus in the engine's SDP: offered first with its rtpmap and fmtp when the media has it, taken from an
// offer by its rtpmap under whatever dynamic number, and left for the 8 kHz codecs by a far end without it;
// telephone events at the clock of the codec they go with.
#include "sipengine_engine_fixture.h"

#include "client/voice/Codec.h"

namespace vela::voice {
namespace {

using namespace engine_test;

// A media with Opus beside the 8 kHz codecs.
std::shared_ptr<TCodecsMedia> OpusMedia() {
    return std::make_shared<TCodecsMedia>(std::set<int>{0, 8, 3, kPayloadOpus});
}

const std::string kOpusFmtp =
    "maxplaybackrate=16000;sprop-maxcapturerate=16000;stereo=0;sprop-stereo=0;useinbandfec=1";

TEST_F(EngineTest, OpusIsOfferedFirstWithItsRtpmapAndFmtp) {
    engine->SetMediaFactory(OpusMedia());
    EXPECT_EQ(engine->GetCodecs(), "111 0 8 3");
    Register();
    engine->MakeCall(account, "1002", -1, -1);
    const std::string offer = Last().data;
    EXPECT_NE(
        offer.find(" RTP/AVP 111 0 8 3 101 102\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 " + kOpusFmtp +
                   "\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
                   "a=rtpmap:102 telephone-event/48000\r\na=fmtp:102 0-15\r\n"),
        std::string::npos)
        << offer;
}

// Telephone events count in the clock of the audio they go with: one per audio clock offered.
TEST_F(EngineTest, TelephoneEventsAreOfferedAtTheClockOfEachOfferedCodec) {
    engine->SetMediaFactory(OpusMedia());
    Register();
    const struct {
        std::vector<int> codecs;
        std::string formats, events;
    } cases[] = {
        {{kPayloadOpus}, "111 102", "a=rtpmap:102 telephone-event/48000\r\na=fmtp:102 0-15\r\n"},
        {{0, 8}, "0 8 101", "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formats);
        engine->SetCodecs(c.codecs);
        auto call = engine->MakeCall(account, "1002", -1, -1);
        const std::string offer = Last().data;
        EXPECT_NE(offer.find(" RTP/AVP " + c.formats + "\r\n"), std::string::npos) << offer;
        EXPECT_NE(offer.find(c.events), std::string::npos) << offer;
        EXPECT_EQ(offer.find("telephone-event", offer.find(c.events) + c.events.size()), std::string::npos)
            << offer;
        engine->HangUp(call);
    }
}

// A list chosen with SetCodecs stays as chosen; without a media that has Opus the list is as it was.
TEST_F(EngineTest, OpusJoinsOnlyTheDefaultListOfAMediaThatHasIt) {
    engine->SetCodecs({0, 8});
    engine->SetMediaFactory(OpusMedia());
    EXPECT_EQ(engine->GetCodecs(), "0 8");
    auto other = CreateSipEngine(0);
    EXPECT_EQ(other->GetCodecs(), "0 8 3");
}

TEST_F(EngineTest, OffersAreAnsweredWithOpusWhenTheFarEndHasItAndWithG711Otherwise) {
    engine->SetMediaFactory(OpusMedia());
    Register();
    struct Case {
        std::string sdp;     // formats of the m= line, then attribute lines
        std::string answer;  // the answer's m= formats
        int codec, payload;
        int eventRate;  // the clock of the answer's telephone-event
    } cases[] = {
        // as softphones offer it: a number of their own, the channel count, their fmtp; a far end
        // that knows telephone-event only at 8000 gets it so beside Opus too
        {"96 0 8 101\r\na=rtpmap:96 opus/48000/2\r\na=fmtp:96 useinbandfec=1\r\n"
         "a=rtpmap:101 telephone-event/8000",
         "96 101", kPayloadOpus, 96, 8000},
        {"0 8 111 101\r\na=rtpmap:111 OPUS/48000/2", "111 102", kPayloadOpus, -1, 48000},
        // events at both clocks, under numbers of the far end's own: the one of the codec's clock
        {"96 0 100 101\r\na=rtpmap:96 opus/48000/2\r\na=rtpmap:100 telephone-event/48000\r\n"
         "a=rtpmap:101 Telephone-Event/8000",
         "96 100", kPayloadOpus, 96, 48000},
        {"0 97 98\r\na=rtpmap:97 telephone-event/48000\r\na=rtpmap:98 telephone-event/8000", "0 98", 0, -1,
         8000},
        // the far end without Opus: the 8 kHz codecs exactly as before
        {"0 8 101", "0 101", 0, -1, 8000},
        {"8 3", "8 101", 8, -1, 8000},
        // an encoding we do not have under our number, or Opus at another clock rate: not Opus
        {"111 8\r\na=rtpmap:111 SILK/16000", "8 101", 8, -1, 8000},
        {"97 0\r\na=rtpmap:97 opus/16000/2", "0 101", 0, -1, 8000},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sdp);
        TakeSent();
        engine->ReceiveDatagram(IncomingInvite("opus-" + std::to_string(++n), 1, c.sdp));
        auto call = engine->GetCalls().back();
        EXPECT_EQ(call->GetAudioCodec(), c.codec);
        EXPECT_EQ(call->GetAudioPayload(), c.payload);
        call->SetState(csRinging);
        engine->Answer(call);
        const std::string ok = Last().data;
        EXPECT_NE(ok.find(" RTP/AVP " + c.answer + "\r\n"), std::string::npos) << ok;
        const std::string number = c.answer.substr(0, c.answer.find(' '));
        const bool opus = c.codec == kPayloadOpus;
        EXPECT_EQ(ok.find("a=rtpmap:" + number + " opus/48000/2\r\n") != std::string::npos, opus) << ok;
        EXPECT_EQ(ok.find("a=fmtp:" + number + " " + kOpusFmtp + "\r\n") != std::string::npos, opus) << ok;
        const std::string event = c.answer.substr(c.answer.find(' ') + 1);
        EXPECT_NE(ok.find("a=rtpmap:" + event + " telephone-event/" + std::to_string(c.eventRate) + "\r\n"),
                  std::string::npos)
            << ok;
        EXPECT_EQ(call->GetTelephoneEvent(), std::stoi(event));
        EXPECT_EQ(call->GetTelephoneEventRate(), c.eventRate);
    }
}

// Our Opus offer answered by a far end that took PCMU, or Opus under a number of its own.
TEST_F(EngineTest, TheAnswerToOurOpusOfferDecidesTheCodec) {
    engine->SetMediaFactory(OpusMedia());
    Register();
    const struct {
        std::string formats;
        int codec, payload;
        int event, eventRate;  // the telephone-event our digits go out with
    } cases[] = {
        {"0 101", 0, -1, 101, 8000},
        {"111 101\r\na=rtpmap:111 opus/48000/2", kPayloadOpus, -1, 102, 48000},
        {"98 101\r\na=rtpmap:98 opus/48000/2", kPayloadOpus, 98, 102, 48000},
        {"111 102\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:102 telephone-event/48000", kPayloadOpus, -1, 102,
         48000},
        // a far end that took Opus but knows telephone-event only at 8000
        {"111 101\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:101 telephone-event/8000", kPayloadOpus, -1, 101,
         8000},
        {"0 101\r\na=rtpmap:101 telephone-event/8000", 0, -1, 101, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formats);
        auto call = engine->MakeCall(account, "1002", -1, -1);
        const std::string invite = Last().data;
        const std::string sdp =
            "v=0\r\no=- 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
            "m=audio 30000 RTP/AVP " +
            c.formats + "\r\n";
        engine->ReceiveDatagram(Respond(invite, "200 OK", "Contact: <sip:1002@192.0.2.20>\r\n", sdp));
        EXPECT_EQ(call->GetAudioCodec(), c.codec);
        EXPECT_EQ(call->GetAudioPayload(), c.payload);
        EXPECT_EQ(call->GetTelephoneEvent(), c.event);
        EXPECT_EQ(call->GetTelephoneEventRate(), c.eventRate);
        engine->HangUp(call);
    }
}

// The far end's fmtp is kept for the codec the call took, found under the number its SDP gave it: an
// fmtp of another payload, or none, leaves nothing for the media to follow.
TEST_F(EngineTest, TheFarEndsFmtpOfTheChosenCodecIsKeptForTheMedia) {
    engine->SetMediaFactory(OpusMedia());
    Register();
    const struct {
        std::string sdp;
        std::string fmtp;
    } offers[] = {
        {"96 0\r\na=rtpmap:96 opus/48000/2\r\na=fmtp:96 maxplaybackrate=8000; useinbandfec=1\r\n"
         "a=fmtp:0 bogus=1",
         "maxplaybackrate=8000; useinbandfec=1"},
        {"111 0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 useinbandfec=0 \r\na=fmtp:101 0-15",
         "useinbandfec=0"},
        {"111 0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:96 maxplaybackrate=8000", ""},
        {"0 101\r\na=fmtp:101 0-15", ""},
    };
    int n = 0;
    for (const auto& c : offers) {
        SCOPED_TRACE(c.sdp);
        engine->ReceiveDatagram(IncomingInvite("fmtp-" + std::to_string(++n), 1, c.sdp));
        EXPECT_EQ(engine->GetCalls().back()->GetRemoteFmtp(), c.fmtp);
    }
    // Answering our offer, under a number of its own; a later answer without fmtp clears it.
    auto call = engine->MakeCall(account, "1002", -1, -1);
    const std::string invite = Last().data;
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
        "m=audio 30000 RTP/AVP 98 101\r\na=rtpmap:98 opus/48000/2\r\n"
        "a=fmtp:98 maxplaybackrate=12000;sprop-maxcapturerate=8000\r\n";
    engine->ReceiveDatagram(Respond(invite, "200 OK", "Contact: <sip:1002@192.0.2.20>\r\n", sdp));
    EXPECT_EQ(call->GetAudioPayload(), 98);
    EXPECT_EQ(call->GetRemoteFmtp(), "maxplaybackrate=12000;sprop-maxcapturerate=8000");
}

}  // namespace
}  // namespace vela::voice
