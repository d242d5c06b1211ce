// PhoneComponent: TSipClient, the phone component. Owns one engine, delivers its events in order on the
// thread that created the component (the main thread), and offers the call operations by call object.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/voice/SipEngine.h"
#include "client/voice/Wav.h"
#include "client/voice/WorkQueue.h"

namespace vela::voice {

class TSipClient {
public:
    using TCallEventFn = std::function<void(TSipClient*, const ISipCallPtr&)>;
    using TAccountEventFn = std::function<void(TSipClient*, const ISipAccountPtr&)>;

    TSipClient();
    ~TSipClient();
    TSipClient(const TSipClient&) = delete;
    TSipClient& operator=(const TSipClient&) = delete;

    // Events, raised on the component's thread in the order the engine produced them.
    std::function<void(TSipClient*, const QString&)> OnLog;
    TCallEventFn OnInvite, OnInviteOk, OnWavStopped, OnBye, OnRingback, OnSilence;
    std::function<void(TSipClient*, const ISipCallPtr&, char)> OnDtmf;
    // The far end transferred the first call; the second, to the target, takes its place.
    std::function<void(TSipClient*, const ISipCallPtr&, const ISipCallPtr&)> OnTransferred;
    TAccountEventFn OnRegistrationOk, OnRegistrationBye;

    int LocalPort = 5075;
    int RtpPortMin = BASE_RTP_PORT;
    int RtpPortMax = BASE_RTP_PORT + 2000;
    int SilenceThreshold = 500;
    int SilenceTimeout = 5000;
    TDtmfMethod DtmfMethod = dtmfInBand;

    // true: creates the engine on LocalPort and activates it; false: deactivates it (it stays).
    void SetActive(bool active);
    bool Active() const;
    ISipEnginePtr Engine() const { return FSipEngine; }

    ISipAccountPtr AddAccount(const QString& server, const QString& user, const QString& stun,
                              const QString& proxy, const QString& password);
    void RegisterAccount(const ISipAccountPtr& account);
    void UnRegisterAccount(const ISipAccountPtr& account);
    ISipCallPtr AddCall(const ISipAccountPtr& account, const QString& phoneNumber, int outDevice,
                        int inDevice);
    void AnswerCall(const ISipCallPtr& call);
    void EndCall(const ISipCallPtr& call);
    void HoldCall(const ISipCallPtr& call);
    void UnHoldCall(const ISipCallPtr& call);
    void SendBusy(const ISipCallPtr& call);
    void DeleteCallFromEngine(const ISipCallPtr& call);
    void TransferCall(const ISipCallPtr& call, const QString& phoneNumber);
    void TransferCallLine(const ISipCallPtr& call, const ISipCallPtr& held);
    // By DtmfMethod: the key's tone clip played into the call, telephone events, or an INFO.
    void SendDtmf(const ISipCallPtr& call, char digit);
    void PlayWavFile(const ISipCallPtr& call, const IWavFilePtr& wav);
    void StopWavFile(const ISipCallPtr& call);
    // Raises ESipError "SIP engine is not active." when inactive.
    void SetCodecs(const std::vector<int>& payloads);
    QStringList GetWaveInDeviceList() const;
    QStringList GetWaveOutDeviceList() const;

    // Runs Work on the component's thread after the events posted before it.
    void Post(std::function<void()> work);

private:
    class THandler;
    void Raise(const TCallEventFn& event, const ISipCallPtr& call);
    IWavFilePtr DtmfClip(char digit);

    ISipEnginePtr FSipEngine;
    std::shared_ptr<THandler> FHandler;
    std::unique_ptr<TWorkQueue> FEvents;  // runs on the creating thread, in order
    std::mutex FDtmfClipLock;
    std::map<char, std::vector<int16_t>> FDtmfClips;
};

}  // namespace vela::voice
