// The codec registry: a process-wide list of (payload number, factory) pairs.
#include "client/voice/Codec.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

#include "client/voice/CodecG711.h"
#include "client/voice/CodecGSM.h"
#include "client/voice/CodecOpus.h"
#include "client/voice/CodecSpeex.h"

namespace vela::voice {

namespace {

struct TRegistry {
    std::mutex lock;
    std::vector<std::pair<int, TAudioCodecFactory>> codecs;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

}  // namespace

void RegisterCodec(TAudioCodecFactory factory, int id) {
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    auto it = std::find_if(r.codecs.begin(), r.codecs.end(), [id](auto& c) { return c.first == id; });
    if (it != r.codecs.end())
        it->second = std::move(factory);
    else
        r.codecs.emplace_back(id, std::move(factory));
}

bool CodecRegistered(int id) {
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    return std::any_of(r.codecs.begin(), r.codecs.end(), [id](auto& c) { return c.first == id; });
}

IAudioCodecPtr CreateAudioCodec(int id) {
    TAudioCodecFactory factory;
    {
        auto& r = Registry();
        std::lock_guard guard(r.lock);
        for (auto& c : r.codecs)
            if (c.first == id) factory = c.second;
    }
    return factory ? factory() : nullptr;
}

std::vector<int> RegisteredCodecs() {
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    std::vector<int> ids;
    for (auto& c : r.codecs)
        ids.push_back(c.first);
    return ids;
}

namespace {

struct TRtpMapEntry {
    int payload;
    std::string_view rtpMap;  // encoding name / clock rate [/ channels]
    std::string_view fmtp;
};

// Opus is stated as mono wideband (the 16 kHz the phone runs it at), so the far end spends no bits on
// what is not played, and as able to use the in-band FEC it is asked to send.
constexpr TRtpMapEntry kRtpMaps[] = {
    {kPayloadPCMU, "PCMU/8000", {}},
    {kPayloadGSM, "GSM/8000", {}},
    {kPayloadPCMA, "PCMA/8000", {}},
    {kPayloadSpeex, "speex/8000", {}},
    {kPayloadOpus, "opus/48000/2",
     "maxplaybackrate=16000;sprop-maxcapturerate=16000;stereo=0;sprop-stereo=0;useinbandfec=1"},
};

const TRtpMapEntry* FindRtpMap(int id) {
    for (const auto& entry : kRtpMaps)
        if (entry.payload == id) return &entry;
    return nullptr;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

// "opus/48000/2" without its channel count.
std::string_view NameAndRate(std::string_view rtpMap) {
    const std::size_t slash = rtpMap.find('/');
    return slash == std::string_view::npos ? rtpMap : rtpMap.substr(0, rtpMap.find('/', slash + 1));
}

}  // namespace

std::string CodecRtpMap(int id) {
    const TRtpMapEntry* entry = FindRtpMap(id);
    return entry ? std::string(entry->rtpMap) : std::string();
}

std::string CodecFmtp(int id) {
    const TRtpMapEntry* entry = FindRtpMap(id);
    return entry ? std::string(entry->fmtp) : std::string();
}

int CodecClockRate(int id) {
    const TRtpMapEntry* entry = FindRtpMap(id);
    if (!entry) return kSampleRate;
    const std::string_view rate = NameAndRate(entry->rtpMap).substr(entry->rtpMap.find('/') + 1);
    int value = kSampleRate;
    std::from_chars(rate.data(), rate.data() + rate.size(), value);
    return value;
}

int CodecSampleRate(int id) {
    return id == kPayloadOpus ? kWidebandRate : kSampleRate;
}

int CodecByRtpMap(std::string_view nameAndRate) {
    for (const auto& entry : kRtpMaps)
        if (SameText(NameAndRate(entry.rtpMap), NameAndRate(nameAndRate))) return entry.payload;
    return -1;
}

void RegisterStandardCodecs() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCodec([] { return std::make_shared<TCodecOpus>(); }, kPayloadOpus);
        RegisterCodec([] { return std::make_shared<TCodecPCMU>(); }, kPayloadPCMU);
        RegisterCodec([] { return std::make_shared<TCodecPCMA>(); }, kPayloadPCMA);
        RegisterCodec([] { return std::make_shared<TCodecGSM>(); }, kPayloadGSM);
        if (TSpeexLibrary::Instance().Loaded())
            RegisterCodec([] { return std::make_shared<TCodecSpeex>(); }, kPayloadSpeex);
    });
}

}  // namespace vela::voice
