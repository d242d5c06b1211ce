// PhoneLines: TSIPObj / TSipObject, the four-line phone the session controller uses — lines with one active,
// ring, ring-back and busy tones, the unanswered-call limit, re-registration, the SIP log and reports.
#pragma once

#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/voice/PhoneComponent.h"
#include "client/voice/PhoneRing.h"
#include "client/voice/PhoneTypes.h"

namespace vela::voice {

// The code and reason of the last received SIP response, and the text of the last SIP error.
extern QString _LastSIPResultMsg;
extern QString _LastSIPError;

struct TLineSIPCall {
    ISipCallPtr SipCall;
    uint32_t hCall = 0;
    bool bAnswered = false;  // the call reached csActive
};

class TSIPObj {
public:
    TSIPObj();
    virtual ~TSIPObj();
    TSIPObj(const TSIPObj&) = delete;
    TSIPObj& operator=(const TSIPObj&) = delete;

    // The SIP log: "SIP.log" in the user's downloads folder ($XDG_DOWNLOAD_DIR, ~/Downloads) when it
    // exists, else in the process's logs folder; a message log opened on creation (enabled, capped
    // at 20 MiB).
    static QString SipLogFileName();
    uint16_t LogHandle = 0;
    // Also sees every (tag, text) entry of the SIP log when set (a diagnostics view, the tests).
    std::function<void(const QString& tag, const QString& text)> SipLogWriter;
    // The folder holding "Sound/" (the program's folder by default).
    QString ProgramFolder;

    std::function<void(TSIPObj*)> FOnAfterRegistrationOk, FOnAfterRegistrationBye;
    std::function<void(int lineIndex, int callState)> FOnRefreshLine;
    std::function<void(int lineIndex)> FOnLineActive;
    std::function<void(int lineIndex, int callState)> FOnLineChangeState;

    void LoadAccountInfo(const TSIPSettings& settings) { SIPSettings = settings; }
    // Never raises: a failure lands in _LastSIPError and disconnects again.
    void Connect();
    void DisConnect();
    void CallMake(const QString& phoneNumber);
    void CallAnswer();
    void CallDrop(ISipCallPtr call = nullptr);
    void Hold();
    void UnHold();
    void HoldUnHold();
    void TransferCall(const QString& number);
    void TransferCallLine();
    void DTMF(const QString& number);
    int GetLineActiveIndex() const;
    bool LineIsPresent(int i) const;
    int GetCallsCount(bool active, bool connecting) const;
    void SetMicEnabled(bool on);
    bool GetMicEnabled();
    void SetMaxLinesCount(int n) { FMaxLines = n > 3 ? 4 : n; }
    int GetMaxLinesCount() const { return FMaxLines; }
    int GetRegisterInterval() const { return TimerRegister.interval() / 1000; }
    void SetRegisterInterval(int seconds) { TimerRegister.setInterval(seconds * 1000); }
    bool SIPLineOk() const { return sipclient->Active() && Account != nullptr; }
    bool Connected() const { return FConnected; }

    void BusyPlay();
    void BusyStop() { FBusyThread.reset(); }
    void TonePlay();
    void ToneFilePlay(const QString& fileName);
    void ToneStop() { FRingThread.reset(); }
    void RingPlay(bool check);
    void RingFilePlay(const QString& fileName);
    void RingStop() { FRingThread.reset(); }
    bool TonePlaying() const { return FRingThread != nullptr; }
    bool BusyPlaying() const { return FBusyThread != nullptr; }

    TSipClient& Client() { return *sipclient; }
    const TLineSIPCall& Line(int i) const { return FLines.at(size_t(i)); }
    // The active line holds a call this side placed that the other side has not answered yet.
    bool OwnCallConnecting() const;
    QString LineDtmf(int i) const { return FDtmf.at(size_t(i)); }
    ISipAccountPtr GetAccount() const { return Account; }
    // Loss, jitter and round trip of each line's running call as RTCP tells them ("line 1: ..."; lines
    // joined by "; "), empty without one.
    QString CallQualityText() const;
    void RefreshLines();

    TSIPSettings SIPSettings;

protected:
    virtual void DoLineChangeState(int i, TCallState state);
    int FLineIndex = 0;

private:
    int LineOf(const ISipCallPtr& call) const;
    int FreeLine() const;
    bool FreeLinesOnly() const;
    // Starts the line refresh again once a line holds a call.
    void WatchLines();
    void WriteSipLog(const QString& tag, const QString& text);
    void CheckBadCalls();
    void OnLog(const QString& text);
    void OnInvite(const ISipCallPtr& call);
    void OnInviteOk(const ISipCallPtr& call);
    void OnTransferred(const ISipCallPtr& original, const ISipCallPtr& placed);
    void OnRingback(const ISipCallPtr& call);
    void OnDtmf(const ISipCallPtr& call, char digit);
    void OnBye(const ISipCallPtr& call);
    void OnRegistrationOk();
    void OnRegistrationBye(const ISipAccountPtr& account);
    int InDevice() const;
    int OutDevice() const;
    int RingDevice() const;
    QString SoundFile(const QString& name) const;

    ISipAccountPtr Account;
    std::unique_ptr<TRingThread> FRingThread, FBusyThread;
    bool FConnected = false;
    std::array<QString, 4> FDtmf;
    QTimer TimerRefreshLines, TimerRegister;
    int FMaxLines = 4;
    std::unique_ptr<TSipClient> sipclient;
    int TransferedLineIndex = -1;
    std::array<TLineSIPCall, 4> FLines;
    bool FCheckingBadCalls = false;
};

class TSipObject : public TSIPObj {
public:
    TSipObject();
    int LineIndex() const { return FLineIndex; }
    void SetLineIndex(int i) { FLineIndex = i; }

    // The host's side (the session controller's interfaces).
    std::function<void(bool registered)> SetSIPRegistered;
    std::function<void(int lineIndex, int state)> RefreshLine;
    std::function<void(const TCallData& data)> CallInfo2;

    // The report of line i in the given state (empty when the line has no call).
    TCallData MakeCallData(int i, TCallState state);
};

}  // namespace vela::voice
