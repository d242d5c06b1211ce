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
