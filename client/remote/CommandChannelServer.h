// CommandChannelServer: TnpServerUnit, the listening end of the command channel. A listener thread
// accepts peers of the same user on a Unix-domain stream socket into up to 100 slots, one thread
// per peer reassembles its packets and writes out the packets queued for that peer. The unit's (GUI)
// thread takes the received packets one peer at a time in turn, so a peer sending a burst holds the
// others up by one packet, not by its whole burst; a peer's reader stops reading while a few of its
// packets wait. Sending only queues, so a peer that stops reading never holds up the thread that
// sends; its queue is bounded and the peer is dropped when it overflows. While most slots are taken,
// a peer that has been idle for a while (nothing sent or received, nothing of its own in hand) is
// dropped, so that idle peers cannot hold every slot; with slots to spare, idle peers stay.
#pragma once

#include "client/remote/CommandChannelEnd.h"

#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vela::remote {

constexpr int kMaxPipePeers = 100;
constexpr int kPeerSendTimeoutMs = 5000;  // a peer that stops reading is dropped after this
// Bytes queued for one peer beyond which it is dropped (a single packet always fits an empty queue).
constexpr int64_t kMaxPeerQueuedBytes = 8 * 1024 * 1024;
// Received packets of one peer waiting for the GUI thread beyond which its reader stops reading.
constexpr size_t kMaxPeerWaitingPackets = 64;
// A packet whose bytes have begun to arrive must be complete within this time.
constexpr int kFrameTimeoutMs = 30000;
// Bytes of incomplete packets held for all peers together; the peer that goes beyond is dropped.
constexpr int64_t kMaxBufferedBytes = 64 * 1024 * 1024;
// How long a peer may stay idle while the slots are crowded (more than half of them taken).
constexpr int kPeerIdleTimeoutMs = 60000;
constexpr int kCrowdedPipePeers = kMaxPipePeers / 2;

class TnpServerUnit : public TnpBaseUnit {
public:
    explicit TnpServerUnit(QObject* parent = nullptr);
    ~TnpServerUnit() override;  // stops

    // Prefix of the socket name; the path is "<runtime folder>/<prefix><session id>".
    void SetPipePrefix(const QString& prefix) { FPipePrefix = prefix; }
    // A full socket path instead (tests, tools).
    void SetSocketPath(const QString& path) { FSocketPath = path; }
    QString SocketPath() const;

    // Starts listening; false (and a log line) when the socket cannot be set up.
    bool Start();
    // Stops listening and ends every peer's thread; the socket file is removed.
    void Stop();
    // Peers holding a slot: from their accept until their reader thread has ended.
    int ClientsCount() const;
    // Packet payloads declared longer than this drop the peer (tests lower it).
    void SetMaxPayloadLength(int32_t bytes) { FMaxPayload = bytes; }
    // Limits against peers that stall or flood (set before Start; tests lower them).
    void SetMaxQueuedBytes(int64_t bytes) { FMaxQueued = bytes; }
    void SetSendTimeout(int ms) { FSendTimeoutMs = ms; }
    void SetFrameTimeout(int ms) { FFrameTimeoutMs = ms; }
    void SetMaxBufferedBytes(int64_t bytes) { FMaxBuffered = bytes; }
    void SetIdleTimeout(int ms) { FIdleTimeoutMs = ms; }
    // Bytes of incomplete packets held for all peers now.
    int64_t BufferedBytes() const { return FBuffered.load(); }

protected:
    int SendBuffer(const char* buffer, int64_t size) override;

private:
    struct TPeer;
    class TPeerSession;  // one peer's thread, from its accept to its close
    struct TSlot {
        std::shared_ptr<TPeer> Peer;  // null when the slot is free
        std::thread Reader;           // the peer's thread; joined when the slot is taken again or on Stop
    };

    void ListenLoop();
    void PeerLoop(int slot, std::shared_ptr<TPeer> peer);
    void DropPeer(TPeer& peer, const QString& why);
    void Accept(int fd);
    void RememberAsker(int64_t packetNumber, const std::shared_ptr<TPeer>& peer);  // under FLock
    // Reader side: queues a peer's packets for the GUI thread; false while the peer has enough waiting.
    void QueueReceived(const std::shared_ptr<TPeer>& peer, std::vector<TPacket>& packets);
    bool MayRead(const TPeer& peer);
    // Whether an idle peer goes now: the slots are crowded and nothing of its own is in hand.
    bool MayDropIdle(const std::shared_ptr<TPeer>& peer);
    // GUI thread: the next packet, from the peer whose turn it is (one event per packet).
    void DeliverInTurn();

    QString FPipePrefix;
    QString FSocketPath;
    QString FBoundPath;
    int32_t FMaxPayload;
    int64_t FMaxQueued = kMaxPeerQueuedBytes;
    int FSendTimeoutMs = kPeerSendTimeoutMs;
    int FFrameTimeoutMs = kFrameTimeoutMs;
    int64_t FMaxBuffered = kMaxBufferedBytes;
    int FIdleTimeoutMs = kPeerIdleTimeoutMs;
    std::atomic<int64_t> FBuffered{0};
    int FListenFd = -1;
    int FStopFd = -1;  // eventfd: readable once Stop is signalled
    std::thread FListener;
    mutable std::mutex FLock;  // guards FSlots and FAskers
    std::array<TSlot, kMaxPipePeers> FSlots;
    // Which peer sent each request still awaiting its answer: the answer reaches that peer first,
    // then the others in slot order, so the one who waits is not held up by the broadcast.
    std::map<int64_t, std::weak_ptr<TPeer>> FAskers;
    std::mutex FInLock;  // guards FInTurn, each peer's received packets and FDeliveryPosted
    std::deque<std::shared_ptr<TPeer>> FInTurn;  // peers with received packets, next one first
    bool FDeliveryPosted = false;
};

// The client's server: the socket named "Vela_Client<session id>".
class TServerNP_Client : public TnpServerUnit {
public:
    explicit TServerNP_Client(QObject* parent = nullptr);
};

}  // namespace vela::remote
