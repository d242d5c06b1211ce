// Real SIP peers for the engine's integration tests, on free loopback ports: kamailio (registrar and
// proxy with digest authentication), baresip (far-end phone driven over cons and ctrl_tcp) and coturn
// (STUN); plus an event recorder for the engine under test.
#pragma once

#include "client/voice/SipEngine.h"
#include "client/voice/SipMessage.h"
#include "support/PeerProcess.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vela::voice::test {

using namespace std::chrono_literals;

// Sends one OPTIONS to 127.0.0.1:port and waits for any answer.
bool SipPing(int port, std::chrono::milliseconds timeout);
// Polls until predicate holds or the time-out passes.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
// Writes a 16-bit WAV of a sine tone, mono 8 kHz unless told otherwise.
void WriteToneWav(const std::filesystem::path& file, int seconds, int frequency, int rate = 8000,
                  int channels = 1);
// The digits of baresip's CALL_DTMF_START events (telephone events it received), in order.
std::string DtmfDigits(const std::string& events);
// What baresip recorded of its latest call (its *-dec.wav in the recordings folder) at Rate; empty when
// there is none or it cannot be read.
std::vector<int16_t> LatestRecording(const std::filesystem::path& recordings, int rate = 8000);
// Keys in recorded audio: runs of at least five frames with the same in-band key.
std::string DetectKeys(const std::vector<int16_t>& samples);
// Keys in what baresip recorded of its latest call.
std::string RecordedKeys(const std::filesystem::path& recordings);

class Kamailio {
public:
    ~Kamailio() { Stop(); }
    // Writes the configuration for port into dir and starts kamailio with the given -A switches.
    bool Start(const std::filesystem::path& dir, int port, const std::vector<std::string>& switches = {});
    void Stop();
    int Port() const { return port_; }
    std::string ReadLog() const;

private:
    vela::test::PeerProcess process_;
    std::filesystem::path dir_;
    int port_ = 0;
};

// Checks that every program is installed, then starts kamailio on a free UDP port with its files in dir.
// Returns why the peers cannot run (the first missing program, or kamailio's log); empty once it runs.
std::string StartRegistrar(Kamailio& kamailio, const std::filesystem::path& dir,
                           std::initializer_list<const char*> programs);

class Coturn {
public:
    ~Coturn() { Stop(); }
    bool Start(const std::filesystem::path& dir, int port);
    void Stop() { process_.stop(); }
    int Port() const { return port_; }

private:
    vela::test::PeerProcess process_;
    int port_ = 0;
};

class Baresip {
public:
    ~Baresip() { Stop(); }
    // answerMode "auto" or "manual"; codecs empty (all but Opus) or one: "pcma", "gsm", "pcmu", or
    // "opus/48000/2", which also loads baresip's Opus module.
    bool Start(const std::filesystem::path& dir, const std::string& user, int registrarPort,
               const std::filesystem::path& sourceWav, const std::string& answerMode,
               const std::string& codecs = {});
    void Stop();
    // Before Start: its rtcp_mux setting, so it offers and accepts RTCP on the RTP port (RFC 5761).
    void SetRtcpMux(bool on) { rtcpMux_ = on; }
    // One command through the cons module ("/dial 1001", "/hangup", "/accept", "/hold" ...).
    void Command(const std::string& command);
    // Number of ctrl_tcp events seen so far; WaitEvent looks only at events after since.
    std::size_t Mark();
    bool WaitEvent(const std::string& type, std::size_t since, std::chrono::milliseconds timeout,
                   std::string* event = nullptr);
    std::string Events();
    std::string ReadLog() const;
    int SipPort() const { return sipPort_; }

private:
    bool StartOnce(const std::filesystem::path& dir, const std::string& user, int registrarPort,
                   const std::filesystem::path& sourceWav, const std::string& answerMode,
                   const std::string& codecs);
    void ReadEvents();

    vela::test::PeerProcess process_;
    std::filesystem::path dir_;
    int sipPort_ = 0, consPort_ = 0, ctrlPort_ = 0;
    int ctrlSocket_ = -1;
    bool rtcpMux_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// A SIP user agent the test drives message by message over its own UDP socket on loopback, for what a
// stock phone does not do on request (answer a CANCEL with 486, send REFER or a re-INVITE of its own,
// offer sendonly or telephone-event on 97, send straight to our port, drop a request).
class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    int Port() const { return port_; }
    // REGISTER with the registrar, answering its digest challenge; Unregister removes the binding.
    bool Register(const std::string& user, const std::string& password, int registrarPort);
    void Unregister();
    // Sends text to 127.0.0.1:port.
    void Send(const std::string& text, int port);
    // The next received message that match accepts (earlier ones that it refuses are dropped).
    bool Receive(const std::function<bool(const TSipMessage&)>& match, std::chrono::milliseconds timeout,
                 TSipMessage& message);
    bool ReceiveRequest(const std::string& method, std::chrono::milliseconds timeout, TSipMessage& message);
    bool ReceiveResponse(const std::string& method, std::chrono::milliseconds timeout, TSipMessage& message);
    // The next final (2xx to 6xx) response to a request of method.
    bool ReceiveFinal(const std::string& method, std::chrono::milliseconds timeout, TSipMessage& message);
    // A response to request: its Via lines, Record-Route, From, To (with toTag when it has none), Call-ID
    // and CSeq, our Contact, then extra lines and an SDP body when given.
    std::string Reply(const TSipMessage& request, const std::string& status, const std::string& toTag,
                      const std::string& sdp = {}) const;
    // An SDP body on rtpPort offering formats, with the extra attribute lines given.
    static std::string Sdp(int rtpPort, const std::string& formats, const std::string& attributes);
    std::string Contact() const;  // sip:{user}@127.0.0.1:{port}

private:
    std::string RegisterRequest(const std::string& authorization, int expires);
    bool Bind(int expires);

    int socket_ = -1;
    int port_ = 0;
    std::string user_, password_;
    int registrarPort_ = 0;
    int cseq_ = 1;
    std::string callID_;
};

// Records the engine's events for the tests (never blocks the engine's threads).
class EventRecorder : public TSipEventHandlerBase {
public:
    void OnInvite(const ISipCallPtr& call) override;
    void OnRingBack(const ISipCallPtr& call) override { Add("RingBack", call); }
    void OnConnect(const ISipCallPtr& call) override { Add("Connect", call); }
    void OnDisconnect(const ISipCallPtr& call) override { Add("Disconnect", call); }
    void OnDtmf(const ISipCallPtr& call, char digit) override { Add(std::string("Dtmf:") + digit, call); }
    void OnAccountRegistered(const ISipAccountPtr&) override { Add("Registered", nullptr); }
    void OnAccountUnregistered(const ISipAccountPtr&) override { Add("Unregistered", nullptr); }
    void OnAudioOpen(const ISipCallPtr& call) override { Add("AudioOpen", call); }
    void OnAudioClose(const ISipCallPtr& call) override { Add("AudioClose", call); }
    void OnLog(const std::string& text) override;

    int Count(const std::string& name);
    bool WaitFor(const std::string& name, int count, std::chrono::milliseconds timeout);
    ISipCallPtr LastInvite();
    std::string Names();
    std::string LogText();  // the engine's log lines so far

private:
    void Add(const std::string& name, const ISipCallPtr& call);
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> names_;
    std::weak_ptr<ISipCall> lastInvite_;
    std::string log_;
};

}  // namespace vela::voice::test
