// TNetBuffer: the outgoing queue of a chat socket, a list of blocks of at most 65,535 bytes under a lock.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <mutex>

namespace vela::chat {

// One queued block: the bytes and how many of them have gone out already.
struct TNetPacket {
    QByteArray Data;   // at most 65,535 bytes
    uint16_t Pos = 0;  // bytes already sent
    uint16_t Len() const { return static_cast<uint16_t>(Data.size()); }
};

class TNetBuffer {
public:
    static constexpr int MaxPacketLen = 65535;

    // Appends one block; a longer piece is cut to 65,535 bytes (one block per call, never split).
    void AddPacket(const char* data, int length);
    // The unsent part of the head block; empty when the queue is empty or the head is used up.
    QByteArray GetPacket() const;
    // Marks n bytes of the head as sent; true once the head is used up (also on an empty queue).
    bool SkipData(int n);
    void DelPacket();
    // The unsent bytes of the leading blocks, whole blocks only, up to max bytes (at least the head's).
    QByteArray PeekUnsent(int max) const;
    // Marks n bytes as sent across blocks, dropping the blocks used up.
    void Consume(qsizetype n);
    int GetLength() const;  // sum of Len over all blocks
    void Clear();
    bool IsEmpty() const { return FPackets.empty(); }

    void Enter() { FLock.lock(); }
    void Leave() { FLock.unlock(); }

private:
    std::deque<TNetPacket> FPackets;
    std::mutex FLock;
};

}  // namespace vela::chat
