// TJitterBuffer: reordering of up to four frames, dropping of late ones, restart on a sequence jump back.
#include "client/voice/JitterBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vela::voice {

void TJitterBuffer::Store(TSlot& slot, const void* buffer, int size, int seqNo) {
    slot.seqNo = seqNo;
    slot.size = std::clamp(size, 1, kSlotBytes);
    std::memcpy(slot.data, buffer, std::clamp(size, 0, kSlotBytes));
}

void TJitterBuffer::PutBuffer(const void* buffer, int size, int seqNo) {
    if (size <= 0) return;
    std::lock_guard guard(FLock);
    FSize = size;
    if (seqNo < FLastSeqNo - 10) {
        // The sender restarted or wrapped its numbering.
        for (auto& s : FSlots)
            s.size = 0;
        FLastSeqNo = 0;
        Store(FSlots[0], buffer, size, seqNo);
        return;
    }
    // 0 means "nothing played yet", so a first packet numbered 0 is taken too.
    if (FLastSeqNo != 0 && seqNo <= FLastSeqNo) return;
    if (FLastSeqNo == 0) FLastSeqNo = seqNo - 1;
    bool allFree = std::all_of(FSlots.begin(), FSlots.end(), [](auto& s) { return s.size == 0; });
    if (allFree) {
        Store(FSlots[0], buffer, size, seqNo);
        FLastSeqNo = std::max(FLastSeqNo, seqNo - 4);
        return;
    }
    int lowest = INT_MAX;
    for (auto& s : FSlots)
        if (s.size != 0) lowest = std::min(lowest, s.seqNo);
    for (auto& s : FSlots)
        if (s.size != 0 && s.seqNo < seqNo - 3) s.size = 0;
    FLastSeqNo = std::max(FLastSeqNo, seqNo - 4);
    for (auto& s : FSlots)
        if (s.size != 0 && s.seqNo == seqNo) return;
    bool allFull = std::all_of(FSlots.begin(), FSlots.end(), [](auto& s) { return s.size != 0; });
    if (allFull) {
        auto it = std::find_if(FSlots.begin(), FSlots.end(), [&](auto& s) { return s.seqNo == lowest; });
        Store(it != FSlots.end() ? *it : FSlots.back(), buffer, size, seqNo);
        return;
    }
    auto freeSlot = std::find_if(FSlots.begin(), FSlots.end(), [](auto& s) { return s.size == 0; });
    Store(*freeSlot, buffer, size, seqNo);
}

int TJitterBuffer::GetBuffer(void* buffer) {
    std::lock_guard guard(FLock);
    TSlot* lowest = nullptr;
    int used = 0;
    for (auto& s : FSlots) {
        if (s.size == 0) continue;
        ++used;
        if (!lowest || s.seqNo < lowest->seqNo) lowest = &s;
    }
    if (!lowest) return 0;
    if (used < kSlots && FLastSeqNo != 0 && lowest->seqNo != FLastSeqNo + 1) return 0;
    int size = lowest->size;
    std::memcpy(buffer, lowest->data, size);
    lowest->size = 0;
    FLastSeqNo = lowest->seqNo;
    return size;
}

void TJitterBuffer::Clear() {
    std::lock_guard guard(FLock);
    for (auto& s : FSlots)
        s.size = 0;
    FLastSeqNo = 0;
}

int TJitterBuffer::LastSeqNo() const {
    std::lock_guard guard(FLock);
    return FLastSeqNo;
}

}  // namespace vela::voice
