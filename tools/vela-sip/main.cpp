// vela-sip: a command-line phone on the SIP engine. It registers an account, places and answers calls,
// holds, transfers and hangs up on commands read from standard input, and prints every registration and
// call state change. With --play it sends a WAV file into each call, with --record it saves what it hears;
// DTMF goes by telephone events, in-band key tones or SIP INFO. Sound devices are chosen by name; without
// one the phone runs headless (a paced silent microphone, a recording speaker).
#include "FileAudio.h"

#include "client/voice/AudioDevices.h"
#include "client/voice/AudioMicrophone.h"
#include "client/voice/AudioSpeaker.h"
#include "client/voice/Dtmf.h"
#include "client/voice/RtpCallMedia.h"
#include "client/voice/SipEngine.h"
#include "client/voice/Wav.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace vela::voice;
using namespace std::chrono_literals;

namespace {

struct TOptions {
    std::string server, user, password, login, stun, localIP, call, play, record, codecs;
    std::string dtmf, dtmfMethod = "inband", inDevice, outDevice;
    int port = 5075, rtpMin = BASE_RTP_PORT, rtpMax = BASE_RTP_PORT + 2000, duration = 0;
    bool answer = false, listDevices = false, verbose = false;
    int inDeviceId = -1, outDeviceId = -1;  // resolved from the names (-1: the system default)
};

bool IsDtmfMethod(const std::string& method) {
    return method == "inband" || method == "rfc2833" || method == "info";
}

std::mutex outputLock;

void Print(const std::string& line) {
    std::lock_guard lock(outputLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

const char* const kUsage =
    "usage: vela-sip --server HOST[:PORT] --user USER [--password PASSWORD] [--login NAME] [--stun "
    "HOST[:PORT]]\n"
    "                [--port 5075] [--local-ip IP] [--rtp-min 22000 --rtp-max 24000] [--codecs \"0 8 3\"]\n"
    "                [--call NUMBER] [--answer] [--play FILE.wav] [--record FILE.wav] [--duration SECONDS]\n"
    "                [--dtmf DIGITS] [--dtmf-method inband|rfc2833|info]\n"
    "                [--in-device NAME|default] [--out-device NAME|default] [--verbose]\n"
    "       vela-sip --list-devices\n"
    "--dtmf sends the digits once the first call is talking; without --in-device/--out-device the phone\n"
    "uses no sound hardware (a silent microphone, a speaker that only records; --record needs it).\n"
    "--verbose prints the engine's whole log (every SIP message sent and received).\n"
    "Without --password the password is read from VELA_SIP_PASSWORD, which keeps it out of the process "
    "list.\n"
    "commands (one a line on standard input): call NUMBER | answer | reject | hangup | hold | unhold |\n"
    "                transfer NUMBER | dtmf DIGITS [inband|rfc2833|info] | register | unregister | status |\n"
    "                quit\n";

bool ParseOptions(int argc, char** argv, TOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--server")
            o.server = value();
        else if (arg == "--user")
            o.user = value();
        else if (arg == "--password")
            o.password = value();
        else if (arg == "--login")
            o.login = value();
        else if (arg == "--stun")
            o.stun = value();
        else if (arg == "--local-ip")
            o.localIP = value();
        else if (arg == "--call")
            o.call = value();
        else if (arg == "--play")
            o.play = value();
        else if (arg == "--record")
            o.record = value();
        else if (arg == "--codecs")
            o.codecs = value();
        else if (arg == "--port")
            o.port = std::atoi(value().c_str());
        else if (arg == "--rtp-min")
            o.rtpMin = std::atoi(value().c_str());
        else if (arg == "--rtp-max")
            o.rtpMax = std::atoi(value().c_str());
        else if (arg == "--duration")
            o.duration = std::atoi(value().c_str());
        else if (arg == "--dtmf")
            o.dtmf = value();
        else if (arg == "--dtmf-method")
            o.dtmfMethod = value();
        else if (arg == "--in-device")
            o.inDevice = value();
        else if (arg == "--out-device")
            o.outDevice = value();
        else if (arg == "--answer")
            o.answer = true;
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg == "--list-devices")
            o.listDevices = true;
        else
            return false;
    }
    if (o.listDevices) return true;
    if (o.password.empty())
        if (const char* fromEnv = std::getenv("VELA_SIP_PASSWORD")) o.password = fromEnv;
    if (!IsDtmfMethod(o.dtmfMethod)) return false;
    if (!o.record.empty() && !o.outDevice.empty()) return false;  // the recorder is the speaker
    return !o.server.empty() && !o.user.empty();
}

// Engine events come here on the engine's threads; anything that acts on the engine is queued for the
// main thread.
class TToolHandler : public TSipEventHandlerBase {
public:
    explicit TToolHandler(const TOptions& options) : options_(options) {}

    void OnInvite(const ISipCallPtr& call) override {
        Print("incoming call from " + call->GetRemoteUser() + " (" + call->GetCallID() + ")");
        Post("invite", call);
    }
    void OnRingBack(const ISipCallPtr&) override { Print("ringing"); }
    void OnConnect(const ISipCallPtr& call) override {
        Print("connected, codec " + std::to_string(call->GetAudioCodec()));
    }
    void OnDisconnect(const ISipCallPtr& call) override {
        Print("disconnected" + (call->GetReason().empty() ? std::string() : " (" + call->GetReason() + ")"));
    }
    void OnDtmf(const ISipCallPtr&, char digit) override { Print(std::string("dtmf ") + digit); }
    void OnAccountRegistered(const ISipAccountPtr&) override { Print("registered"); }
    void OnAccountUnregistered(const ISipAccountPtr&) override { Print("unregistered"); }
    void OnLog(const std::string& text) override {
        if (options_.verbose || text.rfind("<SIP ERROR>", 0) == 0) Print(text);
    }
    void OnAudioOpen(const ISipCallPtr& call) override {
        TRtpCallMedia* media = CallMedia(*call);
        if (!media) return;
        // A device that does not open is reported; the call goes on without it.
        if (options_.outDevice.empty()) {
            media->SetSpeaker(recorder_);
        } else {
            try {
                media->SetSpeaker(std::make_shared<TSpeaker>(options_.outDeviceId));
            } catch (const std::exception& e) {
                Print(std::string("audio: speaker: ") + e.what());
            }
        }
        if (options_.inDevice.empty()) {
            media->SetMicrophone(std::make_shared<tool::TPacedMicrophone>());
        } else {
            try {
                media->SetMicrophone(std::make_shared<TMicrophone>(options_.inDeviceId));
            } catch (const std::exception& e) {
                Print(std::string("audio: microphone: ") + e.what());
            }
        }
        if (!options_.play.empty()) media->PlayWavFile(options_.play);
    }
    void OnAudioClose(const ISipCallPtr& call) override { DetachCallDevices(*call); }

    void Post(const std::string& command, const ISipCallPtr& call = nullptr) {
        std::lock_guard lock(mutex_);
        queue_.push_back({command, call});
        cv_.notify_one();
    }
    bool Next(std::string& command, ISipCallPtr& call, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
        command = queue_.front().first;
        call = queue_.front().second;
        queue_.pop_front();
        return true;
    }
    tool::TRecordingSpeaker& Recorder() { return *recorder_; }

private:
    const TOptions& options_;
    std::shared_ptr<tool::TRecordingSpeaker> recorder_ = std::make_shared<tool::TRecordingSpeaker>();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<std::string, ISipCallPtr>> queue_;
};

class TPhone {
public:
    TPhone(const TOptions& options, const std::shared_ptr<TToolHandler>& handler)
        : options_(options), handler_(handler), engine_(CreateSipEngine(options.port)) {
        engine_->SetMediaFactory(std::make_shared<TRtpMediaFactory>());
        engine_->SetEventHandler(handler);
        engine_->SetRtpPortMin(options.rtpMin);
        engine_->SetRtpPortMax(options.rtpMax);
        if (!options.codecs.empty()) {
            std::vector<int> codecs;
            std::istringstream in(options.codecs);
            for (int payload; in >> payload;)
                codecs.push_back(payload);
            engine_->SetCodecs(codecs);
        }
        engine_->SetActive(true);
        account_ = engine_->AddAccount(options.stun, options.server, "", options.password, options.user);
        if (!options.login.empty()) account_->SetSIPLogin(options.login);
        if (!options.localIP.empty()) account_->SetLocalIP(options.localIP);
    }

    // Runs one command; false for quit.
    bool Execute(const std::string& line) {
        std::istringstream in(line);
        std::string command, argument;
        in >> command >> argument;
        ISipCallPtr call = Current();
        if (command == "quit" || command == "exit") return false;
        if (command == "register")
            engine_->RegisterAccount(account_);
        else if (command == "unregister")
            engine_->Disconnect(account_);
        else if (command == "call" && !argument.empty())
            engine_->MakeCall(account_, argument, -1, -1);
        else if (command == "status")
            Status();
        else if (command.empty())
            return true;
        else if (!call)
            Print("no call");
        else if (command == "answer")
            engine_->Answer(call);
        else if (command == "reject" || (command == "hangup" && Unanswered(*call)))
            Reject(call);
        else if (command == "hangup") {
            // The BYE's answer (or its time-out) ends and removes the call; removing it here as well
            // would send a second BYE.
            engine_->HangUp(call);
            if (call->GetState() == csInactive) engine_->RemoveCall(call);
        } else if (command == "hold")
            engine_->Hold(call);
        else if (command == "unhold")
            engine_->UnHold(call);
        else if (command == "transfer" && !argument.empty())
            engine_->TransferCall(call, argument);
        else if (command == "dtmf" && !argument.empty()) {
            std::string method;
            in >> method;
            SendDtmf(call, argument, method.empty() ? options_.dtmfMethod : method);
        } else
            Print("unknown command: " + line);
        return true;
    }

    static bool Unanswered(ISipCall& call) {
        return call.GetCallType() == ctIncoming && !call.GetEstablished();
    }

    // Busy to the caller; the call ends here with its disconnect event, then leaves the engine.
    void Reject(const ISipCallPtr& call) {
        engine_->SendBusy(call);
        {
            TCallLock lock(*call);
            call->SetReason("486");
            call->SetState(csInactive);
        }
        engine_->RemoveCall(call);
    }

    // Prints state changes and does what the phone does between events.
    void Watch() {
        TAccountState state = account_->GetState();
        if (state != accountState_) Print(std::string("account ") + AccountStateName(state));
        accountState_ = state;
        std::map<ISipCall*, TCallState> now;
        for (const auto& call : engine_->GetCalls()) {
            TCallState callState = call->GetState();
            auto old = callStates_.find(call.get());
            if (old == callStates_.end() || old->second != callState)
                Print("call " + call->GetCallID() + " " + CallStateName(callState));
            now[call.get()] = callState;
            // An ended call that is still listed (our CANCEL was accepted) leaves the engine.
            if (callState == csInactive && old != callStates_.end() && old->second != csInactive)
                engine_->RemoveCall(call);
        }
        callStates_ = now;
        SendDueDtmf();
    }

    void OnInvite(const ISipCallPtr& call) {
        {
            TCallLock lock(*call);
            if (call->GetState() == csInactive) call->SetState(csRinging);
        }
        if (options_.answer) engine_->Answer(call);
    }

    void Shutdown() {
        for (const auto& call : engine_->GetCalls())
            engine_->RemoveCall(call);
        if (account_->GetState() == rsConnected) {
            engine_->Disconnect(account_);
            for (int i = 0; i < 40 && account_->GetState() == rsDisconnecting; ++i)
                std::this_thread::sleep_for(50ms);
        }
        engine_->SetActive(false);
        if (!options_.record.empty()) {
            if (handler_->Recorder().Save(options_.record))
                Print("recorded " + std::to_string(handler_->Recorder().Samples()) + " samples to " +
                      options_.record);
            else
                Print("cannot write " + options_.record);
        }
    }

    // By method: telephone events (the engine paces them), SIP INFO one a digit, or the key tone clips
    // played into the call one after another.
    void SendDtmf(const ISipCallPtr& call, const std::string& digits, const std::string& method) {
        if (!IsDtmfMethod(method)) {
            Print("unknown DTMF method: " + method);
            return;
        }
        Print("dtmf sending " + digits + " (" + method + ")");
        if (method == "rfc2833") {
            engine_->SetDtmfCode(call, digits);
        } else if (method == "info") {
            for (char digit : digits)
                engine_->SendDtmfInfo(call, digit);
        } else {
            for (char digit : digits)
                inBand_.push_back({call, digit});
        }
    }

    ISipAccountPtr Account() { return account_; }
    ISipEnginePtr Engine() { return engine_; }

private:
    ISipCallPtr Current() {
        auto calls = engine_->GetCalls();
        return calls.empty() ? nullptr : calls.back();
    }
    // The next key clip once the previous one has played (350 ms) with a short gap after it.
    void SendDueDtmf() {
        const auto now = std::chrono::steady_clock::now();
        if (!firstDtmfSent_ && !options_.dtmf.empty()) {
            ISipCallPtr call = Current();
            bool talking = call && call->GetState() == csActive;
            if (!talking)
                dtmfAt_ = {};
            else if (dtmfAt_ == std::chrono::steady_clock::time_point{})
                dtmfAt_ = now + 1s;  // let the far end settle into the call first
            else if (now >= dtmfAt_) {
                firstDtmfSent_ = true;
                SendDtmf(call, options_.dtmf, options_.dtmfMethod);
            }
        }
        if (inBand_.empty() || now < nextClip_) return;
        auto [call, digit] = inBand_.front();
        inBand_.pop_front();
        std::vector<int16_t> clip = DtmfToneClip(digit);
        TRtpCallMedia* media = CallMedia(*call);
        if (clip.empty() || !media) return;
        media->PlayWav(std::make_shared<TWavFile>(clip));
        nextClip_ = now + 450ms;
    }

    void Status() {
        Print(std::string("account ") + AccountStateName(account_->GetState()) + " " +
              account_->GetLocalURI());
        for (const auto& call : engine_->GetCalls())
            Print("call " + call->GetCallID() + " " + CallStateName(call->GetState()) + " remote " +
                  call->GetRemoteUser() + " rtp " + call->GetRemoteRtpAddress() + ":" +
                  std::to_string(call->GetRemoteRtpPort()) + " codec " +
                  std::to_string(call->GetAudioCodec()));
    }

    const TOptions& options_;
    std::shared_ptr<TToolHandler> handler_;
    ISipEnginePtr engine_;
    ISipAccountPtr account_;
    TAccountState accountState_ = rsDisconnected;
    std::map<ISipCall*, TCallState> callStates_;
    std::deque<std::pair<ISipCallPtr, char>> inBand_;
    std::chrono::steady_clock::time_point nextClip_, dtmfAt_;
    bool firstDtmfSent_ = false;
};

void ListDevices() {
    for (const QString& name : AudioInDeviceNames())
        Print("capture: " + name.toStdString());
    for (const QString& name : AudioOutDeviceNames())
        Print("playback: " + name.toStdString());
}

// A name that no device has falls back to the system default, as the phone does.
int ResolveDevice(const std::string& name, const char* kind, bool capture) {
    if (name == "default") return -1;
    const QString qName = QString::fromStdString(name);
    int id = capture ? AudioInDeviceNameToDeviceID(qName) : AudioOutDeviceNameToDeviceID(qName);
    if (id < 0) Print(std::string("no ") + kind + " device \"" + name + "\", using the default");
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // Qt Multimedia's device lists want one
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.listDevices) {
        ListDevices();
        return 0;
    }
    if (!options.inDevice.empty()) options.inDeviceId = ResolveDevice(options.inDevice, "capture", true);
    if (!options.outDevice.empty()) options.outDeviceId = ResolveDevice(options.outDevice, "playback", false);
    auto handler = std::make_shared<TToolHandler>(options);
    std::unique_ptr<TPhone> phone;
    try {
        phone = std::make_unique<TPhone>(options, handler);
        phone->Engine()->RegisterAccount(phone->Account());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vela-sip: %s\n", e.what());
        return 1;
    }
    if (!options.call.empty()) handler->Post("call " + options.call);

    // Standard input is read on its own thread; its lines join the engine's events in one queue.
    std::thread reader([&handler] {
        std::string line;
        while (std::getline(std::cin, line))
            handler->Post(line);
        handler->Post("eof");
    });
    reader.detach();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.duration);
    bool running = true;
    bool callPending = !options.call.empty();
    while (running) {
        if (options.duration > 0 && std::chrono::steady_clock::now() >= end) break;
        std::string command;
        ISipCallPtr call;
        try {
            if (handler->Next(command, call, 50ms)) {
                if (command == "invite") {
                    phone->OnInvite(call);
                } else if (command == "eof") {
                    running = options.duration > 0;  // with a duration, run on without input
                } else if (command.rfind("call ", 0) == 0 && callPending) {
                    // The first call waits for the registration.
                    if (phone->Account()->GetState() == rsConnected) {
                        callPending = false;
                        phone->Execute(command);
                    } else {
                        std::this_thread::sleep_for(20ms);
                        handler->Post(command);
                    }
                } else {
                    running = phone->Execute(command);
                }
            }
            phone->Watch();
        } catch (const std::exception& e) {
            Print(std::string("error: ") + e.what());
        }
    }
    try {
        phone->Shutdown();
    } catch (const std::exception& e) {
        Print(std::string("error: ") + e.what());
    }
    return 0;
}
