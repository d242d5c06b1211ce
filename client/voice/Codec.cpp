// The codec registry: a process-wide list of (payload number, factory) pairs.
#include "client/voice/Codec.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "client/voice/CodecG711.h"
#include "client/voice/CodecGSM.h"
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

constexpr std::pair<int, std::string_view> kRtpMaps[] = {
    {kPayloadPCMU, "PCMU/8000"},
    {kPayloadGSM, "GSM/8000"},
    {kPayloadPCMA, "PCMA/8000"},
    {kPayloadSpeex, "speex/8000"},
};

}  // namespace

std::string CodecRtpMap(int id) {
    for (const auto& [payload, name] : kRtpMaps)
        if (payload == id) return std::string(name);
    return {};
}

int CodecByRtpMap(std::string_view nameAndRate) {
    for (const auto& [payload, name] : kRtpMaps) {
        if (name.size() != nameAndRate.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = (name[i] | 0x20) == (nameAndRate[i] | 0x20);
        if (same) return payload;
    }
    return -1;
}

void RegisterStandardCodecs() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCodec([] { return std::make_shared<TCodecPCMU>(); }, kPayloadPCMU);
        RegisterCodec([] { return std::make_shared<TCodecPCMA>(); }, kPayloadPCMA);
        RegisterCodec([] { return std::make_shared<TCodecGSM>(); }, kPayloadGSM);
        if (TSpeexLibrary::Instance().Loaded())
            RegisterCodec([] { return std::make_shared<TCodecSpeex>(); }, kPayloadSpeex);
    });
}

}  // namespace vela::voice
