// npServerUnit: TnpServerUnit, the listening end of the command channel. A listener thread
// accepts peers of the same user on a Unix-domain stream socket into up to 100 slots, one reader
// thread per peer reassembles its packets and posts them to the unit's (GUI) thread; outgoing
// packets are written to every connected peer.
#pragma once

#include "client/remote/npCommonUnit.h"

#include <QString>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vela::remote {

constexpr int kMaxPipePeers = 100;
constexpr int kPeerSendTimeoutMs = 5000;  // a peer that stops reading is dropped after this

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

protected:
    int SendBuffer(const char* buffer, int64_t size) override;

private:
    struct TPeer;
    struct TSlot {
        std::shared_ptr<TPeer> Peer;  // null when the slot is free
        std::thread Reader;           // joined when the slot is taken again or on Stop
    };

    void ListenLoop();
    void ReadLoop(int slot, std::shared_ptr<TPeer> peer);
    void Accept(int fd);
    void RememberAsker(int64_t packetNumber, const std::shared_ptr<TPeer>& peer);  // under FLock

    QString FPipePrefix;
    QString FSocketPath;
    QString FBoundPath;
    int32_t FMaxPayload;
    int FListenFd = -1;
    int FStopFd = -1;  // eventfd: readable once Stop is signalled
    std::thread FListener;
    mutable std::mutex FLock;  // guards FSlots and FAskers
    std::array<TSlot, kMaxPipePeers> FSlots;
    // Which peer sent each request still awaiting its answer: the answer reaches that peer first,
    // then the others in slot order, so the one who waits is not held up by the broadcast.
    std::map<int64_t, std::weak_ptr<TPeer>> FAskers;
};

// The client's server: the socket named "Vela_Client<session id>".
class TServerNP_Client : public TnpServerUnit {
public:
    explicit TServerNP_Client(QObject* parent = nullptr);
};

}  // namespace vela::remote
