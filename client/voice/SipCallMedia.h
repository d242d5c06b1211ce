// The media hooks of a call: the engine starts and stops a call's media through ICallMedia objects that
// the media layer creates, and asks the same factory which payload numbers have a codec.
#pragma once

#include <memory>
#include <string>

namespace vela::voice {

class ISipCall;

// The media side of one call (RTP socket, codec, devices). Owned by the call; the call outlives it.
class ICallMedia {
public:
    virtual ~ICallMedia() = default;
    // Opens the RTP socket on the call's LocalRtpPort and starts sending to its remote RTP address.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Called (under the call lock) after a change of hold, send/play switches, codec, state or remote RTP
    // address, so that the media threads never need the call lock to read them.
    virtual void Refresh() {}
    // Queues digits to be sent as telephone events.
    virtual void SetDtmfCode(const std::string& digits) { (void)digits; }
    // Injects the named WAV file(s) into the outgoing stream.
    virtual void PlayWavFile(const std::string& fileName) { (void)fileName; }
};

class ICallMediaFactory {
public:
    virtual ~ICallMediaFactory() = default;
    virtual bool CodecRegistered(int payload) = 0;
    virtual std::unique_ptr<ICallMedia> CreateMedia(ISipCall& call) = 0;
};
using ICallMediaFactoryPtr = std::shared_ptr<ICallMediaFactory>;

}  // namespace vela::voice
