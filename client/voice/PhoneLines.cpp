// TSIPObj / TSipObject: line bookkeeping, tones, timers, the SIP log and the call reports.
#include "client/voice/PhoneLines.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/voice/AudioDevices.h"
#include "client/voice/AudioMicrophone.h"
#include "client/voice/RtpCallMedia.h"
#include "common/BaseLog.h"
#include "common/LocalFolders.h"
#include "common/MsgLog.h"

namespace vela::voice {

QString _LastSIPResultMsg;
QString _LastSIPError;

namespace {

// Runs the main thread's pending events for Ms milliseconds.
void ProcessMessagesFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Disables a timer while its handler runs and enables it again afterwards, also after an error.
void RunTimer(QTimer& timer, const std::function<void()>& handler) {
    timer.stop();
    try {
        handler();
    } catch (const std::exception& e) {
        WriteLog("TSIPObj", QString::fromUtf8(e.what()));
    }
    timer.start();
}

}  // namespace

QString TSIPObj::SipLogFileName() {
    // The downloads folder is the user's: the log goes there only when he has one. Otherwise it
    // joins the process's other logs rather than making a folder in his home.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || folder == QDir::homePath() || !QFileInfo(folder).isDir()) {
        const QString processLog = LogFileName();
        folder = processLog.endsWith(QLatin1String(".log")) ? processLog.chopped(4) : PrivateLogsFolder();
        EnsurePrivateFolder(folder);
    }
    return WithTrailingSlash(folder) + QStringLiteral("SIP.log");
}

TSIPObj::TSIPObj()
    : LogHandle(InitMsgLog(SipLogFileName(), true, 20)),
      ProgramFolder(QCoreApplication::applicationDirPath()),
      sipclient(new TSipClient) {
    sipclient->LocalPort = 5075;
    sipclient->DtmfMethod = dtmfSipInfo;
    sipclient->OnLog = [this](TSipClient*, const QString& text) { OnLog(text); };
    sipclient->OnInvite = [this](TSipClient*, const ISipCallPtr& call) { OnInvite(call); };
    sipclient->OnInviteOk = [this](TSipClient*, const ISipCallPtr& call) { OnInviteOk(call); };
    sipclient->OnRingback = [this](TSipClient*, const ISipCallPtr& call) { OnRingback(call); };
    sipclient->OnDtmf = [this](TSipClient*, const ISipCallPtr& call, char digit) { OnDtmf(call, digit); };
    sipclient->OnBye = [this](TSipClient*, const ISipCallPtr& call) { OnBye(call); };
    sipclient->OnTransferred = [this](TSipClient*, const ISipCallPtr& original, const ISipCallPtr& placed) {
        OnTransferred(original, placed);
    };
    sipclient->OnRegistrationOk = [this](TSipClient*, const ISipAccountPtr&) { OnRegistrationOk(); };
    sipclient->OnRegistrationBye = [this](TSipClient*, const ISipAccountPtr& a) { OnRegistrationBye(a); };
    TimerRefreshLines.setInterval(700);
    // The refresh has nothing to change while every line is empty: it rests then, and a line that
    // takes a call wakes it (WatchLines).
    QObject::connect(&TimerRefreshLines, &QTimer::timeout, [this] {
        RunTimer(TimerRefreshLines, [this] { RefreshLines(); });
        if (FreeLinesOnly()) TimerRefreshLines.stop();
    });
    TimerRefreshLines.start();
    TimerRegister.setInterval(60000);
    QObject::connect(&TimerRegister, &QTimer::timeout, [this] {
        RunTimer(TimerRegister, [this] {
            try {
                if (Account) sipclient->RegisterAccount(Account);
            } catch (const std::exception&) {
            }
        });
    });
}

TSIPObj::~TSIPObj() {
    TimerRefreshLines.stop();
    TimerRegister.stop();
    FRingThread.reset();
    FBusyThread.reset();
    sipclient.reset();
}

void TSIPObj::WriteSipLog(const QString& tag, const QString& text) {
    WriteMsgLog(LogHandle, tag, text);
    if (SipLogWriter) SipLogWriter(tag, text);
}

int TSIPObj::InDevice() const {
    return AudioInDeviceNameToDeviceID(SIPSettings.AudioIn);
}
int TSIPObj::OutDevice() const {
    return AudioOutDeviceNameToDeviceID(SIPSettings.AudioOut);
}
int TSIPObj::RingDevice() const {
    return AudioOutDeviceNameToDeviceID(SIPSettings.AudioRing);
}

QString TSIPObj::SoundFile(const QString& name) const {
    return ProgramFolder + "/Sound/" + name;
}

int TSIPObj::LineOf(const ISipCallPtr& call) const {
    for (int i = 0; i < 4; ++i)
        if (call && FLines[size_t(i)].SipCall == call) return i;
    return -1;
}

bool TSIPObj::FreeLinesOnly() const {
    return std::none_of(FLines.begin(), FLines.end(),
                        [](const TLineSIPCall& line) { return bool(line.SipCall); });
}

void TSIPObj::WatchLines() {
    if (!TimerRefreshLines.isActive()) TimerRefreshLines.start();
}

int TSIPObj::FreeLine() const {
    for (int i = 0; i < FMaxLines; ++i)
        if (!FLines[size_t(i)].SipCall) return i;
    return -1;
}

void TSIPObj::Connect() {
    _LastSIPResultMsg.clear();
    _LastSIPError.clear();
    if (!SIPSettings.UseSIP) return;
    try {
        sipclient->DtmfMethod = static_cast<TDtmfMethod>(SIPSettings.DTMFMode);
        sipclient->SetActive(true);
        Account = sipclient->AddAccount(SIPSettings.Server, SIPSettings.User, SIPSettings.Stun,
                                        SIPSettings.Proxy, SIPSettings.Password);
        Account->SetExpires(3000);
        Account->SetSIPLogin(SIPSettings.Login.toStdString());
        sipclient->RegisterAccount(Account);
    } catch (const std::exception& e) {
        _LastSIPError = QString::fromUtf8(e.what());
        DisConnect();
    }
}

void TSIPObj::DisConnect() {
    try {
        TimerRegister.stop();
        if (Account) {
            auto account = Account;
            Account = nullptr;
            sipclient->UnRegisterAccount(account);
        }
    } catch (const std::exception&) {
    }
    try {
        sipclient->SetActive(false);
    } catch (const std::exception&) {
    }
    FConnected = false;
    try {
        if (FOnAfterRegistrationBye) FOnAfterRegistrationBye(this);
    } catch (const std::exception&) {
    }
}

void TSIPObj::CallMake(const QString& phoneNumber) {
    WriteLog("TSIPObj", "*** Вызов CallMake. PhoneNumber=" + phoneNumber + " ***");
    int i = FreeLine();
    if (i < 0) return;
    RingStop();
    if (!Account) return;
    TonePlay();
    auto call = sipclient->AddCall(Account, phoneNumber, OutDevice(), InDevice());
    FLines[size_t(i)] = {call, 0, false};
    WatchLines();
    if (auto* media = CallMedia(*call)) {
        // The ring-back tone stops once far-end audio is played.
        auto pending = std::make_shared<std::atomic<bool>>(true);
        TSipClient* client = sipclient.get();
        media->Session().SetOnBeforePlay([this, pending, client] {
            if (pending->exchange(false)) client->Post([this] { ToneStop(); });
        });
    }
    DoLineChangeState(i, call->GetState());
}

void TSIPObj::CallAnswer() {
    WriteLog("TSIPObj", "*** Вызов CallAnswer ***");
    RingStop();
    if (!Account) return;
    const TLineSIPCall& line = FLines[size_t(FLineIndex)];
    if (!line.SipCall) {
        CallMake("");
        return;
    }
    // Only a call from the other side is answered; one we placed is left ringing at the far end.
    if (line.SipCall->GetCallType() == ctIncoming && line.SipCall->GetState() == csRinging) {
        line.SipCall->SetAudioInDeviceID(InDevice());
        line.SipCall->SetAudioOutDeviceID(OutDevice());
        sipclient->AnswerCall(line.SipCall);
    }
}

void TSIPObj::CallDrop(ISipCallPtr call) {
    WriteLog("TSIPObj", "*** Вызов CallDrop ***");
    RingStop();
    if (!call) call = FLines[size_t(FLineIndex)].SipCall;
    if (!call) return;
    if (call->GetCallType() == ctIncoming && call->GetState() == csRinging) {
        sipclient->SendBusy(call);
    } else {
        sipclient->EndCall(call);
        sipclient->DeleteCallFromEngine(call);
    }
}

void TSIPObj::Hold() {
    WriteLog("TSIPObj", "*** Вызов Hold ***");
    auto call = FLines[size_t(FLineIndex)].SipCall;
    if (!call || call->GetState() != csActive) return;
    sipclient->HoldCall(call);
    DoLineChangeState(FLineIndex, csHold);
}

void TSIPObj::UnHold() {
    WriteLog("TSIPObj", "*** Вызов UnHold ***");
    auto call = FLines[size_t(FLineIndex)].SipCall;
    if (!call || call->GetState() != csHold) return;
    sipclient->UnHoldCall(call);
    DoLineChangeState(FLineIndex, csActive);
}

void TSIPObj::HoldUnHold() {
    WriteLog("TSIPObj", "*** Вызов HoldUnHold ***");
    auto call = FLines[size_t(FLineIndex)].SipCall;
    if (call && call->GetState() == csHold)
        UnHold();
    else
        Hold();
}

void TSIPObj::TransferCall(const QString& number) {
    WriteLog("TSIPObj", "*** Вызов TransferCall. Number=" + number + " ***");
    auto call = FLines[size_t(FLineIndex)].SipCall;
    if (!call) return;
    if (SIPSettings.UseDTMFTransfer)
        DTMF(SIPSettings.DTMFTransferPrefix + number);
    else
        sipclient->TransferCall(call, number);
}

void TSIPObj::TransferCallLine() {
    WriteLog("TSIPObj", "*** Вызов TransferCallLine ***");
    auto call = FLines[size_t(FLineIndex)].SipCall;
    if (!call) return;
    for (int i = 0; i < 4; ++i)
        if (i != FLineIndex && FLines[size_t(i)].SipCall) {
            TransferedLineIndex = i;
            sipclient->TransferCallLine(call, FLines[size_t(i)].SipCall);
            return;
        }
}

void TSIPObj::DTMF(const QString& number) {
    WriteLog("TSIPObj", "*** Вызов DTMF. Number=" + number + " ***");
    for (QChar c : number) {
        // Messages are processed between digits: the line may change under us.
        auto call = FLines[size_t(FLineIndex)].SipCall;
        if (!call || call->GetState() != csActive) return;
        if (c.toUpper() == 'P') {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            continue;
        }
        sipclient->SendDtmf(call, c.toLatin1());
        ProcessMessagesFor(200);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool TSIPObj::OwnCallConnecting() const {
    const ISipCallPtr& call = FLines[size_t(FLineIndex)].SipCall;
    if (!call || call->GetCallType() == ctIncoming) return false;
    const TCallState state = call->GetState();
    return state >= csConnecting && state <= csRinging;
}

int TSIPObj::GetLineActiveIndex() const {
    return FLines[size_t(FLineIndex)].SipCall ? FLineIndex : -1;
}

bool TSIPObj::LineIsPresent(int i) const {
    return i >= 0 && i < 4 && FLines[size_t(i)].SipCall != nullptr;
}

int TSIPObj::GetCallsCount(bool active, bool connecting) const {
    int count = 0;
    for (const auto& line : FLines) {
        if (!line.SipCall) continue;
        TCallState s = line.SipCall->GetState();
        if (active && (s == csActive || s == csHold || s == csTransferring || s == csAutTransferring))
            ++count;
        if (connecting && s >= csConnecting && s <= csRinging) ++count;
    }
    return count;
}

void TSIPObj::SetMicEnabled(bool on) {
    auto call = FLines[size_t(FLineIndex)].SipCall;
    TRtpCallMedia* media = call ? CallMedia(*call) : nullptr;
    if (!media) return;
    if (!on) {
        media->SetMicrophone(nullptr);
    } else if (!media->Microphone()) {
        try {
            media->SetMicrophone(
                std::make_shared<TMicrophone>(call->GetAudioInDeviceID(), CallSampleRate(*call)));
        } catch (const std::exception& e) {
            WriteLog("TSIPObj", QString::fromUtf8(e.what()));
        }
    }
}

bool TSIPObj::GetMicEnabled() {
    auto call = FLines[size_t(FLineIndex)].SipCall;
    TRtpCallMedia* media = call ? CallMedia(*call) : nullptr;
    return media && media->Microphone() != nullptr;
}

void TSIPObj::RingPlay(bool check) {
    if (check && (GetCallsCount(true, false) > 0 || GetCallsCount(false, true) == 0)) return;
    RingStop();
    BusyStop();
    QString file = SIPSettings.UseRingFromFile ? SIPSettings.RingFile : QString();
    FRingThread = std::make_unique<TRingThread>(kRingResource, 0, file, SIPSettings.RingVolume, RingDevice());
}

void TSIPObj::RingFilePlay(const QString& fileName) {
    RingStop();
    FRingThread =
        std::make_unique<TRingThread>(kRingResource, 0, fileName, SIPSettings.RingVolume, RingDevice());
}

void TSIPObj::TonePlay() {
    ToneStop();
    QString file = SIPSettings.ToneFile.isEmpty() ? QString() : SoundFile(SIPSettings.ToneFile);
    FRingThread = std::make_unique<TRingThread>(kRingResource, 0, file, SIPSettings.ToneVolume, OutDevice());
}

void TSIPObj::ToneFilePlay(const QString& fileName) {
    ToneStop();
    FRingThread =
        std::make_unique<TRingThread>(kRingResource, 0, fileName, SIPSettings.ToneVolume, OutDevice());
}

void TSIPObj::BusyPlay() {
    ToneStop();
    BusyStop();
    QString file = SoundFile("Busy.wav");
    if (QFileInfo(file).isFile())
        FBusyThread = std::make_unique<TRingThread>(0, 1800, file, SIPSettings.RingVolume, OutDevice());
}

void TSIPObj::DoLineChangeState(int i, TCallState state) {
    if (state == csActive) FLines[size_t(i)].bAnswered = true;
    if (FOnLineChangeState) FOnLineChangeState(i, state);
}

void TSIPObj::RefreshLines() {
    for (int i = 0; i < 4; ++i) {
        auto call = FLines[size_t(i)].SipCall;
        if (call) {
            call->SetEnableAudioIn(i == FLineIndex);
            call->SetEnableAudioOut(i == FLineIndex);
        }
        if (FOnRefreshLine) FOnRefreshLine(i, call ? call->GetState() : 0);
    }
    CheckBadCalls();
}

void TSIPObj::CheckBadCalls() {
    if (SIPSettings.TOAnswer <= 0 || FCheckingBadCalls) return;
    FCheckingBadCalls = true;
    auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 4; ++i) {
        auto call = FLines[size_t(i)].SipCall;
        if (!call || call->GetActive() || call->GetState() != csRinging ||
            now - call->GetCallTime() <= std::chrono::seconds(SIPSettings.TOAnswer))
            continue;
        try {
            CallDrop(call);
        } catch (const std::exception& e) {
            WriteLog("TSIPObj", QString::fromUtf8(e.what()));
        }
        OnBye(call);
    }
    FCheckingBadCalls = false;
}

QString TSIPObj::CallQualityText() const {
    QStringList lines;
    for (size_t i = 0; i < FLines.size(); ++i) {
        const ISipCallPtr& call = FLines[i].SipCall;
        TRtpCallMedia* media = call ? CallMedia(*call) : nullptr;
        if (!media || !media->Running()) continue;
        lines << QStringLiteral("line %1: %2")
                     .arg(i + 1)
                     .arg(QString::fromStdString(RtcpQualityText(media->Session().Quality())));
    }
    return lines.join(QStringLiteral("; "));
}

void TSIPObj::OnLog(const QString& text) {
    WriteSipLog("[SIP]", text);
    static const QString kResponse = "<- (Receive) SIP/2.0 ";
    static const QString kError = "<SIP ERROR>";
    if (text.startsWith(kResponse)) {
        QString rest = text.mid(kResponse.size());
        int end = int(rest.indexOf(QRegularExpression("[\r\n]")));
        _LastSIPResultMsg = end < 0 ? rest : rest.left(end);
    } else if (text.startsWith(kError)) {
        _LastSIPError = text.mid(kError.size());
    }
}

void TSIPObj::OnInvite(const ISipCallPtr& call) {
    WriteSipLog("[SIP]", "Invite");
    int i = FreeLine();
    if (i < 0) {
        sipclient->SendBusy(call);
        return;
    }
    FLines[size_t(i)] = {call, 0, false};
    WatchLines();
    RingPlay(true);
    if (FOnLineActive) FOnLineActive(i);
    DoLineChangeState(i, call->GetState());
}

void TSIPObj::OnInviteOk(const ISipCallPtr& call) {
    WriteSipLog("[SIP]", "InviteOk");
    RingStop();
    int i = LineOf(call);
    if (i >= 0) DoLineChangeState(i, call->GetState());
}

// The line of a call the far end transferred follows the call to the target; the old call's end then
// belongs to no line.
void TSIPObj::OnTransferred(const ISipCallPtr& original, const ISipCallPtr& placed) {
    WriteSipLog("[SIP]", "Transferred");
    int i = LineOf(original);
    if (i < 0) return;
    FLines[size_t(i)].SipCall = placed;
    WatchLines();
    DoLineChangeState(i, placed->GetState());
}

void TSIPObj::OnRingback(const ISipCallPtr& call) {
    WriteSipLog("[SIP]", "Ringback");
    int i = LineOf(call);
    if (i >= 0) DoLineChangeState(i, call->GetState());
}

void TSIPObj::OnDtmf(const ISipCallPtr& call, char digit) {
    WriteSipLog("[SIP]", "Dtmf");
    int i = LineOf(call);
    if (i >= 0 && call->GetState() == csActive) FDtmf[size_t(i)] += QChar::fromLatin1(digit);
}

void TSIPObj::OnBye(const ISipCallPtr& call) {
    WriteSipLog("[SIP]", "Bye");
    int i = LineOf(call);
    if (i >= 0) {
        ToneStop();
        BusyStop();
        if (FLines[size_t(i)].bAnswered) BusyPlay();
        DoLineChangeState(i, csInactive);
        FLines[size_t(i)] = {};
        FDtmf[size_t(i)].clear();
        if (TransferedLineIndex == i) TransferedLineIndex = -1;
    }
    RingPlay(true);
    RefreshLines();
}

void TSIPObj::OnRegistrationOk() {
    WriteSipLog("[SIP]", "RegistrationOk");
    FConnected = true;
    if (FOnAfterRegistrationOk) FOnAfterRegistrationOk(this);
    TimerRegister.start();
}

void TSIPObj::OnRegistrationBye(const ISipAccountPtr& account) {
    WriteSipLog("[SIP]", "RegistrationBye");
    RingStop();
    TimerRegister.stop();
    if (account && account == Account) {
        Account = nullptr;
        FConnected = false;
    }
    for (auto& line : FLines)
        if (line.SipCall) {
            try {
                CallDrop(line.SipCall);
            } catch (const std::exception& e) {
                WriteLog("TSIPObj", QString::fromUtf8(e.what()));
            }
        }
    if (FOnAfterRegistrationBye) FOnAfterRegistrationBye(this);
}

TSipObject::TSipObject() {
    FLineIndex = 0;
    FOnAfterRegistrationOk = [this](TSIPObj*) {
        if (SetSIPRegistered) SetSIPRegistered(true);
    };
    FOnAfterRegistrationBye = [this](TSIPObj*) {
        if (SetSIPRegistered) SetSIPRegistered(false);
    };
    FOnRefreshLine = [this](int i, int state) {
        if (RefreshLine) RefreshLine(i, state);
    };
    FOnLineActive = [](int) {};
    FOnLineChangeState = [this](int i, int state) {
        if (CallInfo2 && LineIsPresent(i)) CallInfo2(MakeCallData(i, static_cast<TCallState>(state)));
    };
}

TCallData TSipObject::MakeCallData(int i, TCallState state) {
    TCallData data;
    if (!LineIsPresent(i)) return data;
    const ISipCallPtr& call = Line(i).SipCall;
    data.LineName = "SIP/" + SIPSettings.User;
    data.LineType = "SIP";
    data.ATC = "LocalSIPClient";
    data.hCall = static_cast<uint32_t>(call->GetSessionID());
    data.SipLastStatus = call->GetLastStatus();
    data._SIPClientIndex = i;
    bool outgoing = call->GetCallType() == ctOutgoing;
    data.Origin = outgoing ? 1 : 2;
    QString remote = QString::fromStdString(call->GetRemoteUser());
    if (outgoing) {
        data.CallerID = SIPSettings.User;
        data.CalledId = remote;
    } else {
        data.CallerID = remote;
        QStringList parts = QString::fromStdString(call->GetFromAddr()).split('"');
        data.CallerInfoName = parts.size() >= 3 ? parts[1] : QString();
    }
    data.AvailableActions = 1;
    switch (state) {
        case csInactive:
            data.State = 0;
            data.AvailableActions = 1;
            break;
        case csConnecting:
        case csRinging:
            data.State = 5;
            data.AvailableActions = outgoing ? 0x11 : 0x13;
            break;
        case csActive:
            data.State = 8;
            data.AvailableActions = 0x35;
            if (data.CallerID.isEmpty() && data.CalledId.isEmpty()) {
                data.CallerID = SIPSettings.User;
                data.CalledId = remote;
            }
            break;
        case csHold:
            data.State = 10;
            data.AvailableActions = 0x39;
            break;
        default:
            data.State = -1;
            data.AvailableActions = 1;
    }
    return data;
}

}  // namespace vela::voice
