// TSipClient: engine events posted to the main thread with their references, and the call operations.
#include "client/voice/PhoneComponent.h"

#include <QThread>

#include <chrono>

#include "client/voice/AudioDevices.h"
#include "client/voice/Dtmf.h"
#include "client/voice/RtpCallMedia.h"

namespace vela::voice {

// Runs on the engine's threads: every event is posted to the component's window, except audio open
// and close, which run at once on the calling thread.
class TSipClient::THandler : public ISipEventHandler {
public:
    explicit THandler(TSipClient* owner) : FOwner(owner) {}

    void OnLog(const std::string& text) override {
        Post([text](TSipClient* c) {
            if (c->OnLog) c->OnLog(c, QString::fromStdString(text));
        });
    }
    void OnInvite(const ISipCallPtr& call) override {
        Post([call](TSipClient* c) {
            bool changed = false;
            {
                TCallLock lock(*call);
                if (call->GetState() == csInactive) {
                    call->SetState(csRinging);
                    changed = true;
                }
            }
            if (changed) c->Raise(c->OnInvite, call);
        });
    }
    void OnDisconnect(const ISipCallPtr& call) override {
        Post([call](TSipClient* c) {
            if (auto* media = CallMedia(*call)) media->SetSpeaker(nullptr);
            TCallLock lock(*call);
            c->Raise(c->OnBye, call);
        });
    }
    void OnTransferred(const ISipCallPtr& original, const ISipCallPtr& placed) override {
        Post([original, placed](TSipClient* c) {
            if (c->OnTransferred) c->OnTransferred(c, original, placed);
        });
    }
    void OnConnect(const ISipCallPtr& call) override {
        Post([call](TSipClient* c) { c->Raise(c->OnInviteOk, call); });
    }
    void OnAccountRegistered(const ISipAccountPtr& account) override {
        Post([account](TSipClient* c) {
            if (c->OnRegistrationOk) c->OnRegistrationOk(c, account);
        });
    }
    void OnAccountUnregistered(const ISipAccountPtr& account) override {
        Post([account](TSipClient* c) {
            if (c->OnRegistrationBye) c->OnRegistrationBye(c, account);
        });
    }
    void OnDtmf(const ISipCallPtr& call, char digit) override {
        Post([call, digit](TSipClient* c) {
            if (c->OnDtmf) c->OnDtmf(c, call, digit);
        });
    }
    void OnStopPlaying(const ISipCallPtr& call) override {
        Post([call](TSipClient* c) { c->Raise(c->OnWavStopped, call); });
    }
    void OnRingBack(const ISipCallPtr& call) override {
        Post([call](TSipClient* c) {
            TCallLock lock(*call);
            c->Raise(c->OnRingback, call);
        });
    }
    void OnSilence(const ISipCallPtr&) override {}  // the phone ignores silence reports
    void OnAudioOpen(const ISipCallPtr& call) override { AttachCallDevices(*call); }
    void OnAudioClose(const ISipCallPtr& call) override { DetachCallDevices(*call); }

    void Detach() {
        std::lock_guard guard(FLock);
        FOwner = nullptr;
    }

private:
    void Post(std::function<void(TSipClient*)> work) {
        std::lock_guard guard(FLock);
        if (!FOwner) return;
        TSipClient* owner = FOwner;
        owner->FEvents->Post([owner, work = std::move(work)] {
            try {
                work(owner);
            } catch (const std::exception& e) {
                if (owner->OnLog)
                    owner->OnLog(owner, QStringLiteral("<SIP ERROR>") + QString::fromUtf8(e.what()));
            }
        });
    }

    std::mutex FLock;
    TSipClient* FOwner;  // none once the component is going away
};

TSipClient::TSipClient() : FEvents(std::make_unique<TWorkQueue>(QThread::currentThread())) {}

TSipClient::~TSipClient() {
    if (FHandler) FHandler->Detach();
    if (FSipEngine && FSipEngine->GetActive()) {
        try {
            FSipEngine->SetActive(false);
        } catch (const std::exception&) {
        }
    }
    FEvents.reset();  // pending events die with it
}

void TSipClient::Post(std::function<void()> work) {
    FEvents->Post(std::move(work));
}

void TSipClient::Raise(const TCallEventFn& event, const ISipCallPtr& call) {
    if (event) event(this, call);
}

void TSipClient::SetActive(bool active) {
    if (!active) {
        if (FSipEngine) FSipEngine->SetActive(false);
        return;
    }
    if (FHandler) FHandler->Detach();
    FSipEngine = CreateSipEngine(LocalPort);
    FHandler = std::make_shared<THandler>(this);
    FSipEngine->SetEventHandler(FHandler);
    FSipEngine->SetMediaFactory(std::make_shared<TRtpMediaFactory>());
    FSipEngine->SetSilenceThreshold(SilenceThreshold);
    FSipEngine->SetSilenceTimeout(SilenceTimeout);
    FSipEngine->SetRtpPortMin(RtpPortMin);
    FSipEngine->SetRtpPortMax(RtpPortMax);
    FSipEngine->SetActive(true);
}

bool TSipClient::Active() const {
    return FSipEngine && FSipEngine->GetActive();
}

ISipAccountPtr TSipClient::AddAccount(const QString& server, const QString& user, const QString& stun,
                                      const QString& proxy, const QString& password) {
    return FSipEngine->AddAccount(stun.toStdString(), server.toStdString(), proxy.toStdString(),
                                  password.toStdString(), user.toStdString());
}

void TSipClient::RegisterAccount(const ISipAccountPtr& account) {
    account->SetRegistrationTime(std::chrono::system_clock::now());
    FSipEngine->RegisterAccount(account);
}

void TSipClient::UnRegisterAccount(const ISipAccountPtr& account) {
    FSipEngine->Disconnect(account);
}

ISipCallPtr TSipClient::AddCall(const ISipAccountPtr& account, const QString& phoneNumber, int outDevice,
                                int inDevice) {
    return FSipEngine->MakeCall(account, phoneNumber.toStdString(), outDevice, inDevice);
}

void TSipClient::AnswerCall(const ISipCallPtr& call) {
    FSipEngine->Answer(call);
    Raise(OnInviteOk, call);
}

void TSipClient::EndCall(const ISipCallPtr& call) {
    FSipEngine->HangUp(call);
}

void TSipClient::HoldCall(const ISipCallPtr& call) {
    FSipEngine->Hold(call);
}

void TSipClient::UnHoldCall(const ISipCallPtr& call) {
    FSipEngine->UnHold(call);
}

void TSipClient::SendBusy(const ISipCallPtr& call) {
    FSipEngine->SendBusy(call);
    FSipEngine->RemoveCall(call);
    Raise(OnBye, call);
}

void TSipClient::DeleteCallFromEngine(const ISipCallPtr& call) {
    FSipEngine->RemoveCall(call);
    Raise(OnBye, call);
}

void TSipClient::TransferCall(const ISipCallPtr& call, const QString& phoneNumber) {
    bool ringingIncoming = call->GetCallType() == ctIncoming && call->GetState() == csRinging;
    FSipEngine->TransferCall(call, phoneNumber.toStdString());
    if (ringingIncoming) Raise(OnBye, call);
}

void TSipClient::TransferCallLine(const ISipCallPtr& call, const ISipCallPtr& held) {
    bool ringingIncoming = call->GetCallType() == ctIncoming && call->GetState() == csRinging;
    FSipEngine->TransferCallLine(call, held);
    if (ringingIncoming) {
        Raise(OnBye, call);
        Raise(OnBye, held);
    }
}

IWavFilePtr TSipClient::DtmfClip(char digit) {
    std::lock_guard guard(FDtmfClipLock);
    auto it = FDtmfClips.find(digit);
    if (it == FDtmfClips.end()) it = FDtmfClips.emplace(digit, DtmfToneClip(digit)).first;
    if (it->second.empty()) return nullptr;
    return std::make_shared<TWavFile>(it->second);
}

void TSipClient::SendDtmf(const ISipCallPtr& call, char digit) {
    switch (DtmfMethod) {
        case dtmfInBand:
            if (auto clip = DtmfClip(digit)) PlayWavFile(call, clip);
            break;
        case dtmfRFC2833:
            FSipEngine->SetDtmfCode(call, std::string(1, digit));
            break;
        case dtmfSipInfo:
            FSipEngine->SendDtmfInfo(call, digit);
            break;
    }
}

void TSipClient::PlayWavFile(const ISipCallPtr& call, const IWavFilePtr& wav) {
    if (auto* media = CallMedia(*call)) media->PlayWav(wav);
}

void TSipClient::StopWavFile(const ISipCallPtr& call) {
    if (auto* media = CallMedia(*call)) media->PlayWav(nullptr);
}

void TSipClient::SetCodecs(const std::vector<int>& payloads) {
    if (!Active()) throw ESipError("SIP engine is not active.");
    FSipEngine->SetCodecs(payloads);
}

QStringList TSipClient::GetWaveInDeviceList() const {
    return AudioInDeviceNames();
}
QStringList TSipClient::GetWaveOutDeviceList() const {
    return AudioOutDeviceNames();
}

}  // namespace vela::voice
