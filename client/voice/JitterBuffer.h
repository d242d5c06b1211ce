// TJitterBuffer: four slots of decoded PCM ordered by RTP sequence number.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace vela::voice {

class TJitterBuffer {
public:
    static constexpr int kSlots = 4;
    static constexpr int kSlotBytes = 1024;

    // Stores Size bytes of PCM (at most 1024) under SeqNo, or drops a late or duplicate packet.
    void PutBuffer(const void* buffer, int size, int seqNo);
    // Copies the next frame in order into Buffer (room for 1024 bytes) and returns its size; 0 when
    // nothing is due (empty, or waiting for a missing number while slots are still free).
    int GetBuffer(void* buffer);
    void Clear();
    int LastSeqNo() const;

private:
    struct TSlot {
        int seqNo = 0;
        int size = 0;  // 0 = free
        uint8_t data[kSlotBytes];
    };
    void Store(TSlot& slot, const void* buffer, int size, int seqNo);

    mutable std::mutex FLock;
    int FLastSeqNo = 0;  // 0 = none yet
    int FSize = 0;
    std::array<TSlot, kSlots> FSlots{};
};

}  // namespace vela::voice
