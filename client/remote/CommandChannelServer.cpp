// CommandChannelServer: listener and reader threads over a Unix-domain socket, broadcast sending.
#include "client/remote/CommandChannelServer.h"

#include "client/remote/CommandChannelSocketPath.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"
#include "common/ThreadSignalStack.h"

#include <QFile>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

static_assert(std::endian::native == std::endian::little, "packet headers are read in place");

namespace vela::remote {
namespace {

constexpr int kReadChunk = 256 * 1024;
constexpr size_t kMaxRememberedAskers = 1024;
constexpr int kStopFlushMs = 500;  // how long a stopping server still writes queued answers

void LogPipe(const QString& text) {
    WriteLog(QStringLiteral("Pipe Msg"), text);
}

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool FillAddress(const QString& path, sockaddr_un& addr) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof addr.sun_path) return false;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

// True when something already answers on the socket at that path.
bool SomeoneListens(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return listening;
}

}  // namespace

struct TnpServerUnit::TPeer {
    explicit TPeer(int fd) : Fd(fd), WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TPeer() {
        ::close(Fd);
        if (WakeFd >= 0) ::close(WakeFd);
    }
    void Wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(WakeFd, &one, sizeof one);
    }

    int Fd;      // non-blocking
    int WakeFd;  // eventfd: readable when packets were queued or the peer is to be dropped
    std::atomic<bool> Writable{true};  // false once the peer is on its way out
    int Number = 0;                    // slot number for the log, 1-100

    // Packets waiting to be written, oldest first; the front one may be partly written. Filled by
    // SendBuffer, drained by the peer's own thread. Packets are shared between the peers' queues.
    std::mutex OutLock;
    std::deque<QByteArray> Out;
    int64_t OutBytes = 0;  // bytes in Out not yet written
    int64_t OutDone = 0;   // bytes of Out.front() written

    // Packets received and not yet delivered, oldest first (under the unit's FInLock).
    std::deque<TPacket> In;
};

TnpServerUnit::TnpServerUnit(QObject* parent)
    : TnpBaseUnit(parent), FPipePrefix(kOperatorPipePrefix), FMaxPayload(kMaxPayloadLength) {}

TnpServerUnit::~TnpServerUnit() {
    Stop();
    if (FStopFd >= 0) ::close(FStopFd);
}

QString TnpServerUnit::SocketPath() const {
    return FSocketPath.isEmpty() ? PipeSocketPath(FPipePrefix) : FSocketPath;
}

bool TnpServerUnit::Start() {
    if (FListenFd >= 0) return true;
    QString path;
    try {
        path = SocketPath();
    } catch (const std::exception& e) {
        LogPipe(QStringLiteral("Start: ") + QString::fromUtf8(e.what()));
        return false;
    }
    sockaddr_un addr;
    if (!FillAddress(path, addr)) {
        LogPipe(QStringLiteral("Start: socket path too long: ") + path);
        return false;
    }
    struct stat st {};
    if (::lstat(addr.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || SomeoneListens(addr)) {
            LogPipe(QStringLiteral("Start: %1 is in use").arg(path));
            return false;
        }
        ::unlink(addr.sun_path);  // left behind by a process that ended without cleaning up
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(addr.sun_path, 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        LogPipe(QStringLiteral("Start: %1: %2").arg(path, SystemError(error)));
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (FStopFd < 0) FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    uint64_t drain;
    while (::read(FStopFd, &drain, sizeof drain) > 0) {
    }
    FListenFd = fd;
    FBoundPath = path;
    FListener = std::thread(&TnpServerUnit::ListenLoop, this);
    return true;
}

void TnpServerUnit::Stop() {
    if (FListenFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FStopFd, &one, sizeof one);
    FListener.join();
    for (TSlot& slot : FSlots)
        if (slot.Reader.joinable()) slot.Reader.join();
    ::close(FListenFd);
    FListenFd = -1;
    FAskers.clear();
    {
        std::lock_guard lock(FInLock);
        for (const auto& peer : FInTurn)
            peer->In.clear();
        FInTurn.clear();
    }
    ::unlink(QFile::encodeName(FBoundPath).constData());
}

int TnpServerUnit::ClientsCount() const {
    std::lock_guard lock(FLock);
    int count = 0;
    for (const TSlot& slot : FSlots)
        if (slot.Peer) ++count;  // a slot is taken until its reader has ended
    return count;
}

void TnpServerUnit::ListenLoop() {
    PrepareThreadSignalStack();
    for (;;) {
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            LogPipe(QStringLiteral("Listen: ") + SystemError(errno));
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) Accept(fd);
    }
}

void TnpServerUnit::Accept(int fd) {
    // Only processes of this user may drive the client.
    const std::optional<uid_t> uid = PeerUid(fd);
    if (!uid || *uid != ::geteuid()) {
        LogPipe(QStringLiteral("Accept: peer of uid %1 refused").arg(uid ? qlonglong(*uid) : -1));
        ::close(fd);
        return;
    }
    std::lock_guard lock(FLock);
    int index = 0;
    while (index < kMaxPipePeers && FSlots[size_t(index)].Peer)
        ++index;
    if (index == kMaxPipePeers) {  // full: this peer goes, later ones may find a free slot
        LogPipe(QStringLiteral("Accept: all %1 slots taken, peer refused").arg(kMaxPipePeers));
        ::close(fd);
        return;
    }
    auto peer = std::make_shared<TPeer>(fd);
    if (peer->WakeFd < 0) {
        LogPipe(QStringLiteral("Accept: ") + SystemError(errno));
        return;  // the peer's destructor closes fd
    }
    peer->Number = index + 1;
    TSlot& slot = FSlots[size_t(index)];
    if (slot.Reader.joinable()) slot.Reader.join();  // the previous peer's thread has ended
    slot.Peer = std::move(peer);
    slot.Reader = std::thread(&TnpServerUnit::PeerLoop, this, index, slot.Peer);
}

// One peer's thread: reassembles the packets it sends, writes the packets queued for it, and drops it
// when it stalls, floods, sends a bad length or idles while the slots are crowded.
class TnpServerUnit::TPeerSession {
public:
    TPeerSession(TnpServerUnit& unit, int index, std::shared_ptr<TPeer> peer);
    void Run();

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kNever = Clock::time_point::max();

    bool HaveOutput() const;
    // The send clock runs only while something is queued.
    void TrackSendDeadline(bool haveOutput);
    // True when the peer has been idle too long and the slots are crowded: it goes.
    bool IdleLimitReached();
    // How long the next poll may wait; nothing when a packet or the queue ran out of time (logged).
    std::optional<int> WaitMs() const;
    // Writes what the socket takes without waiting; only this thread removes from Out.
    // False when the peer is gone.
    bool WriteQueued();
    // Stopping: answers already queued (the one to "exit" among them) still go out, briefly.
    void FlushBeforeStop();
    void DrainWake() const;
    // Reads what has arrived; false when the peer goes.
    bool ReadAvailable();
    // Feeds n bytes of FBuffer to the reader and keeps the frame clock and the held bytes;
    // false when the peer goes.
    bool Reassemble(ssize_t n);
    // Hands the whole packets to the unit's thread, remembering who asks for an answer.
    void PassOnPackets();
    // Gives up the held bytes and the queue, and frees the slot.
    void Close();

    TnpServerUnit& FUnit;
    const int FIndex;
    const std::shared_ptr<TPeer> FPeer;
    TFrameReader FReader;
    std::vector<char> FBuffer;
    std::vector<TPacket> FPackets;
    int64_t FBuffered = 0;                      // this peer's share of the unit's FBuffered
    Clock::time_point FFrameDeadline = kNever;  // the incomplete packet must be whole by then
    Clock::time_point FSendDeadline = kNever;   // queued output must move on by then
    const std::chrono::milliseconds FIdleLimit;
    Clock::time_point FIdleDeadline;  // moved on by every byte either way
};

TnpServerUnit::TPeerSession::TPeerSession(TnpServerUnit& unit, int index, std::shared_ptr<TPeer> peer)
    : FUnit(unit),
      FIndex(index),
      FPeer(std::move(peer)),
      FReader(unit.FMaxPayload),
      FBuffer(kReadChunk),
      FIdleLimit(unit.FIdleTimeoutMs),
      FIdleDeadline(Clock::now() + FIdleLimit) {}

void TnpServerUnit::TPeerSession::Run() {
    while (FPeer->Writable) {
        const bool haveOutput = HaveOutput();
        TrackSendDeadline(haveOutput);
        if (IdleLimitReached()) break;
        const std::optional<int> waitMs = WaitMs();
        if (!waitMs) break;

        // While enough of its packets wait for the GUI thread, the peer waits too (its wake-up
        // comes when they are taken).
        const short readable = FUnit.MayRead(*FPeer) ? POLLIN : 0;
        pollfd fds[3] = {{FPeer->Fd, short(readable | (haveOutput ? POLLOUT : 0)), 0},
                         {FUnit.FStopFd, POLLIN, 0},
                         {FPeer->WakeFd, POLLIN, 0}};
        if (::poll(fds, 3, *waitMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            FlushBeforeStop();
            break;
        }
        if (fds[2].revents) DrainWake();
        if ((fds[0].revents & POLLOUT) && !WriteQueued()) break;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadAvailable()) break;
    }
    Close();
}

bool TnpServerUnit::TPeerSession::HaveOutput() const {
    std::lock_guard lock(FPeer->OutLock);
    return !FPeer->Out.empty();
}

void TnpServerUnit::TPeerSession::TrackSendDeadline(bool haveOutput) {
    if (!haveOutput)
        FSendDeadline = kNever;
    else if (FSendDeadline == kNever)
        FSendDeadline = Clock::now() + std::chrono::milliseconds(FUnit.FSendTimeoutMs);
}

bool TnpServerUnit::TPeerSession::IdleLimitReached() {
    if (Clock::now() < FIdleDeadline) return false;
    if (FUnit.MayDropIdle(FPeer)) {
        LogPipe(QStringLiteral("Read: peer %1 idle for %2 ms while the slots are crowded, dropped")
                    .arg(FIndex + 1)
                    .arg(FUnit.FIdleTimeoutMs));
        return true;
    }
    FIdleDeadline = Clock::now() + FIdleLimit;
    return false;
}

std::optional<int> TnpServerUnit::TPeerSession::WaitMs() const {
    const auto deadline = std::min(FFrameDeadline, FSendDeadline);
    int waitMs = int(std::min<int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(FIdleDeadline - Clock::now()).count(), 60000));
    if (deadline == kNever) return waitMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left > 0) return int(std::min<int64_t>(left, waitMs));
    if (deadline == FFrameDeadline)
        LogPipe(QStringLiteral("Read: packet not complete within %1 ms, peer %2 dropped")
                    .arg(FUnit.FFrameTimeoutMs)
                    .arg(FIndex + 1));
    else
        LogPipe(QStringLiteral("SendBuffer: peer %1 reads nothing for %2 ms, dropped")
                    .arg(FIndex + 1)
                    .arg(FUnit.FSendTimeoutMs));
    return std::nullopt;
}

bool TnpServerUnit::TPeerSession::WriteQueued() {
    for (;;) {
        QByteArray front;
        int64_t done;
        {
            std::lock_guard lock(FPeer->OutLock);
            if (FPeer->Out.empty()) return true;
            front = FPeer->Out.front();
            done = FPeer->OutDone;
        }
        const ssize_t n = ::send(FPeer->Fd, front.constData() + done, size_t(front.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) return true;
            if (error != EPIPE && error != ECONNRESET)  // a peer going away is not worth a line
                LogPipe(QStringLiteral("%1: %2").arg(QStringLiteral("SendBuffer:"), SystemError(error)));
            return false;
        }
        FSendDeadline = Clock::now() + std::chrono::milliseconds(FUnit.FSendTimeoutMs);
        FIdleDeadline = Clock::now() + FIdleLimit;
        std::lock_guard lock(FPeer->OutLock);
        FPeer->OutDone += n;
        FPeer->OutBytes -= n;
        if (FPeer->OutDone == FPeer->Out.front().size()) {
            FPeer->Out.pop_front();
            FPeer->OutDone = 0;
        }
    }
}

void TnpServerUnit::TPeerSession::FlushBeforeStop() {
    const auto flushUntil = Clock::now() + std::chrono::milliseconds(kStopFlushMs);
    while (WriteQueued()) {
        if (!HaveOutput()) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(flushUntil - Clock::now()).count();
        if (left <= 0) break;
        pollfd out{FPeer->Fd, POLLOUT, 0};
        if (::poll(&out, 1, int(left)) <= 0 && errno != EINTR) break;
    }
}

void TnpServerUnit::TPeerSession::DrainWake() const {
    uint64_t drain;
    [[maybe_unused]] const ssize_t n = ::read(FPeer->WakeFd, &drain, sizeof drain);
}

bool TnpServerUnit::TPeerSession::ReadAvailable() {
    const ssize_t n = ::recv(FPeer->Fd, FBuffer.data(), FBuffer.size(), MSG_DONTWAIT);
    if (n == 0) return false;  // the peer closed its end
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    FIdleDeadline = Clock::now() + FIdleLimit;
    if (!Reassemble(n)) return false;
    PassOnPackets();
    return true;
}

bool TnpServerUnit::TPeerSession::Reassemble(ssize_t n) {
    const int64_t pendingBefore = FReader.Pending();
    if (FReader.Feed(FBuffer.data(), n, FPackets) == TFrameReader::TResult::frBadLength) {
        LogPipe(QStringLiteral("Read: packet length out of bounds, peer %1 dropped").arg(FIndex + 1));
        return false;
    }
    // The clock of a packet starts with its first byte.
    if (FReader.Pending() == 0)
        FFrameDeadline = kNever;
    else if (pendingBefore == 0 || !FPackets.empty())
        FFrameDeadline = Clock::now() + std::chrono::milliseconds(FUnit.FFrameTimeoutMs);
    const int64_t total = (FUnit.FBuffered += FReader.Pending() - FBuffered);
    FBuffered = FReader.Pending();
    if (FBuffered > 0 && total > FUnit.FMaxBuffered) {
        LogPipe(QStringLiteral("Read: %1 bytes of incomplete packets held, peer %2 dropped")
                    .arg(total)
                    .arg(FIndex + 1));
        return false;
    }
    return true;
}

void TnpServerUnit::TPeerSession::PassOnPackets() {
    if (!FPackets.empty()) {
        std::lock_guard lock(FUnit.FLock);
        for (const TPacket& packet : FPackets)
            if (packet.PacketNumber & kAnswerFlag) FUnit.RememberAsker(packet.PacketNumber, FPeer);
    }
    FUnit.QueueReceived(FPeer, FPackets);
}

void TnpServerUnit::TPeerSession::Close() {
    FUnit.FBuffered -= FBuffered;
    FPeer->Writable = false;
    ::shutdown(FPeer->Fd, SHUT_RDWR);
    {
        std::lock_guard lock(FPeer->OutLock);
        FPeer->Out.clear();
        FPeer->OutBytes = 0;
    }
    std::lock_guard lock(FUnit.FLock);
    if (FUnit.FSlots[size_t(FIndex)].Peer == FPeer) FUnit.FSlots[size_t(FIndex)].Peer.reset();
}

void TnpServerUnit::PeerLoop(int index, std::shared_ptr<TPeer> peer) {
    PrepareThreadSignalStack();
    TPeerSession(*this, index, std::move(peer)).Run();
}

bool TnpServerUnit::MayDropIdle(const std::shared_ptr<TPeer>& peer) {
    {
        std::lock_guard lock(FInLock);
        if (!peer->In.empty()) return false;  // its packets still wait for the GUI thread
    }
    {
        std::lock_guard lock(peer->OutLock);
        if (!peer->Out.empty()) return false;
    }
    std::lock_guard lock(FLock);
    for (const auto& [number, asker] : FAskers)
        if (asker.lock() == peer) return false;  // it waits for an answer
    int taken = 0;
    for (const TSlot& slot : FSlots)
        if (slot.Peer) ++taken;
    return taken > kCrowdedPipePeers;
}

bool TnpServerUnit::MayRead(const TPeer& peer) {
    std::lock_guard lock(FInLock);
    return peer.In.size() < kMaxPeerWaitingPackets;
}

void TnpServerUnit::QueueReceived(const std::shared_ptr<TPeer>& peer, std::vector<TPacket>& packets) {
    if (packets.empty()) return;
    bool post = false;
    {
        std::lock_guard lock(FInLock);
        if (peer->In.empty()) FInTurn.push_back(peer);
        for (TPacket& packet : packets)
            peer->In.push_back(std::move(packet));
        post = !std::exchange(FDeliveryPosted, true);
    }
    packets.clear();
    if (post) vela::PostQueued(this, [this] { DeliverInTurn(); });
}

void TnpServerUnit::DeliverInTurn() {
    std::shared_ptr<TPeer> peer;
    TPacket packet;
    bool wake = false;
    {
        std::lock_guard lock(FInLock);
        if (FInTurn.empty()) {
            FDeliveryPosted = false;
            return;
        }
        peer = std::move(FInTurn.front());
        FInTurn.pop_front();
        packet = std::move(peer->In.front());
        peer->In.pop_front();
        wake = peer->In.size() + 1 == kMaxPeerWaitingPackets;
        if (!peer->In.empty()) FInTurn.push_back(peer);  // its next packet after the others' one
        // The next delivery is queued before this one runs: a command that waits for the network
        // (its event loop running meanwhile) holds up no other packet.
        FDeliveryPosted = !FInTurn.empty();
        if (FDeliveryPosted) vela::PostQueued(this, [this] { DeliverInTurn(); });
    }
    if (wake) peer->Wake();
    DeliverPacket(packet);
}

void TnpServerUnit::DropPeer(TPeer& peer, const QString& why) {
    if (peer.Writable.exchange(false)) LogPipe(why);
    peer.Wake();  // its thread sees the flag, closes and frees the slot
}

void TnpServerUnit::RememberAsker(int64_t packetNumber, const std::shared_ptr<TPeer>& peer) {
    if (FAskers.size() >= kMaxRememberedAskers) FAskers.erase(FAskers.begin());  // answers never sent
    FAskers[packetNumber] = peer;
}

int TnpServerUnit::SendBuffer(const char* buffer, int64_t size) {
    std::vector<std::shared_ptr<TPeer>> peers;
    {
        std::lock_guard lock(FLock);
        if (size >= kPacketHeaderSize) {
            int64_t number = 0;
            std::memcpy(&number, buffer + 8, sizeof number);  // little-endian host
            if (const auto asker = FAskers.find(number); asker != FAskers.end()) {
                if (auto peer = asker->second.lock(); peer && peer->Writable) peers.push_back(peer);
                FAskers.erase(asker);
            }
        }
        for (const TSlot& slot : FSlots)
            if (slot.Peer && slot.Peer->Writable && (peers.empty() || slot.Peer != peers.front()))
                peers.push_back(slot.Peer);
    }
    if (peers.empty()) return 0;
    // Only queued here: each peer's own thread writes as fast as that peer reads.
    const QByteArray packet(buffer, qsizetype(size));
    for (const auto& peer : peers) {
        bool overflow = false;
        int64_t waiting = 0;
        {
            std::lock_guard lock(peer->OutLock);
            if (!peer->Writable) continue;
            waiting = peer->OutBytes;
            overflow = waiting > 0 && waiting + size > FMaxQueued;
            if (!overflow) {
                peer->Out.push_back(packet);
                peer->OutBytes += size;
            }
        }
        if (overflow)
            DropPeer(*peer, QStringLiteral("SendBuffer: peer %1 does not read, %2 bytes waiting; dropped")
                                .arg(peer->Number)
                                .arg(waiting));
        else
            peer->Wake();
    }
    return 0;
}

TServerNP_Client::TServerNP_Client(QObject* parent) : TnpServerUnit(parent) {
    SetPipePrefix(kClientPipePrefix);
}

}  // namespace vela::remote
