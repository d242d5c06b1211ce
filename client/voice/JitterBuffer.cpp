// TJitterBuffer: packets kept by extended sequence number; the playout offset (tick time minus the
// media time of the next frame) is steered toward the target computed from the arrival window.
#include "client/voice/JitterBuffer.h"

#include <algorithm>
#include <climits>

namespace vela::voice {

TJitterBuffer::TJitterBuffer(const TJitterSettings& settings) : FSettings(settings) {}

void TJitterBuffer::SetSettings(const TJitterSettings& settings) {
    std::lock_guard guard(FLock);
    FSettings = settings;
    FTargetDirty = true;
}

void TJitterBuffer::SetClockRate(int clockRate) {
    std::lock_guard guard(FLock);
    if (clockRate == FClockRate) return;
    FClockRate = clockRate;
    Restart();
}

namespace {
// The first packet's number is counted from here, so a packet numbered before it (up to half the
// number space back) still gets a positive extended number.
constexpr int64_t kFirstSeqBase = int64_t(1) << 16;
}  // namespace

int64_t TJitterBuffer::ExtendSeq(uint16_t seqNo) const {
    if (!FHaveSeq) return kFirstSeqBase + seqNo;
    return FHighestSeq + int16_t(uint16_t(seqNo - uint16_t(FHighestSeq)));
}

int64_t TJitterBuffer::MediaMs(uint32_t timeStamp) {
    const int64_t ext = FTimeStampExt + int32_t(timeStamp - FLastTimeStamp);
    if (ext > FTimeStampExt) {
        FTimeStampExt = ext;
        FLastTimeStamp = timeStamp;
    }
    return ext * 1000 / std::max(FClockRate > 0 ? FClockRate : FSettings.clockRate, 1);
}

void TJitterBuffer::Restart() {
    for (auto& s : FSlots)
        s.used = false;
    FStarted = false;
    FPlaying = false;
    FHaveSeq = false;
    FMissingRun = 0;
    FTransits.clear();
    FSorted.clear();
    FTransitNext = 0;
    FLateTransit = INT64_MIN;
    FTargetDirty = true;
}

void TJitterBuffer::Clear() {
    std::lock_guard guard(FLock);
    Restart();
}

void TJitterBuffer::NoteTransit(int64_t transitMs) {
    const size_t window = size_t(std::max(FSettings.window, 1));
    if (FTransits.size() < window) {
        FTransits.push_back(transitMs);
    } else {
        int64_t& oldest = FTransits[FTransitNext % FTransits.size()];
        FSorted.erase(std::lower_bound(FSorted.begin(), FSorted.end(), oldest));
        oldest = transitMs;
    }
    FSorted.insert(std::upper_bound(FSorted.begin(), FSorted.end(), transitMs), transitMs);
    FTransitNext = (FTransitNext + 1) % window;
    FTargetDirty = true;
}

// The offset the playout aims for: late enough for the window's quantile of packets, within bounds
// above the fastest one.
int64_t TJitterBuffer::TargetOffset() {
    if (!FTargetDirty) return FTarget;
    FTargetDirty = false;
    if (FTransits.empty()) return FTarget;
    const std::vector<int64_t>& sorted = FSorted;
    const auto fastest = sorted.front();
    const size_t at =
        std::min(sorted.size() - 1, size_t(FSettings.quantile * double(sorted.size() - 1) + 0.5));
    int64_t target = sorted[at] + FSettings.marginMs;
    if (sorted.size() < 10) target = std::max(target, fastest + FSettings.startDelayMs);
    if (FLateTransit != INT64_MIN) target = std::max(target, FLateTransit + FSettings.marginMs);
    target = std::clamp(target, fastest + FSettings.minDelayMs, fastest + FSettings.maxDelayMs);
    FTarget = target;
    FStats.depthMs = int(target - fastest);
    return target;
}

TJitterBuffer::TSlot& TJitterBuffer::SlotFor(int64_t seq) {
    return FSlots[size_t(uint64_t(seq) % kSlots)];
}

TJitterBuffer::TSlot* TJitterBuffer::Slot(int64_t seq) {
    TSlot& s = SlotFor(seq);
    return s.used && s.seq == seq ? &s : nullptr;
}

void TJitterBuffer::Put(uint16_t seqNo, uint32_t timeStamp, int payloadType, const uint8_t* payload,
                        int length, int64_t arrivalMs) {
    if (length < 0) return;
    std::lock_guard guard(FLock);
    int64_t seq = ExtendSeq(seqNo);
    // A jump far from the frame being played: the sender started its numbering over.
    if (FHaveSeq && std::abs(seq - (FStarted ? FNextSeq : FHighestSeq)) > 1000) {
        Restart();
        seq = ExtendSeq(seqNo);
    }
    if (!FHaveSeq) {
        FHaveSeq = true;
        FHighestSeq = seq;
        FLastTimeStamp = timeStamp;
        FTimeStampExt = 0;
        FNextSeq = seq;
    }
    const int64_t media = MediaMs(timeStamp);
    NoteTransit(arrivalMs - media);
    if (seq < FNextSeq && (FPlaying || !FStarted)) {
        // Its time has passed: the buffer was too shallow for it, so it deepens at once.
        ++FStats.late;
        FLateTransit = std::max(FLateTransit, arrivalMs - media);
        FLateTicks = FSettings.window;
        return;
    }
    if (!FStarted || (!FPlaying && seq < FNextSeq)) {
        FStarted = true;
        FMissingRun = 0;
        FNextSeq = seq;
        FNextMediaMs = media;
    }
    if (seq >= FNextSeq + kSlots) {
        // Far ahead of the playout (the clock stalled): skip to it.
        const int64_t skipTo = seq - kSlots / 2;
        FStats.dropped += skipTo - FNextSeq;
        FNextMediaMs += (skipTo - FNextSeq) * FSettings.frameMs;
        FNextSeq = skipTo;
        for (auto& s : FSlots)
            if (s.used && s.seq < FNextSeq) s.used = false;
    }
    TSlot& slot = SlotFor(seq);
    if (slot.used && slot.seq == seq) return;  // a duplicate
    slot.used = true;
    slot.seq = seq;
    slot.mediaMs = media;
    slot.payloadType = payloadType;
    slot.payload.assign(payload, payload + length);
    FHighestSeq = std::max(FHighestSeq, seq);
    ++FStats.received;
}

int TJitterBuffer::Buffered() const {
    std::lock_guard guard(FLock);
    return int(std::count_if(FSlots.begin(), FSlots.end(), [](auto& s) { return s.used; }));
}

TJitterStats TJitterBuffer::Stats() const {
    std::lock_guard guard(FLock);
    return FStats;
}

TPlayoutFrame TJitterBuffer::Get(int64_t nowMs, bool quiet) {
    TPlayoutFrame out;
    Get(nowMs, quiet, out);
    return out;
}

void TJitterBuffer::Get(int64_t nowMs, bool quiet, TPlayoutFrame& out) {
    out.kind = TPlayoutFrame::TKind::Idle;
    out.seqNo = 0;
    out.payloadType = -1;
    out.payload.clear();
    std::lock_guard guard(FLock);
    if (!FStarted) return;
    if (FLateTicks > 0 && --FLateTicks == 0) {
        FLateTransit = INT64_MIN;
        FTargetDirty = true;
    }
    const int64_t target = TargetOffset();
    TSlot* slot = Slot(FNextSeq);
    int64_t offset = nowMs - (slot ? slot->mediaMs : FNextMediaMs);
    if (!FPlaying) {
        if (offset < target) return;  // the first frame waits for the depth
        FPlaying = true;
    } else if (offset < target) {
        ++FStats.inserted;
        out.kind = TPlayoutFrame::TKind::Inserted;
        out.seqNo = uint16_t(FNextSeq);
        return;
    }
    ++FTicksSinceShrink;
    // Too deep: a frame goes — a missing one or one in silence at once, one in speech now and then.
    if (offset >= target + FSettings.frameMs + FSettings.frameMs / 2 && FHighestSeq > FNextSeq &&
        (!slot || quiet || FTicksSinceShrink >= FSettings.speechShrinkTicks)) {
        ++FStats.dropped;
        FTicksSinceShrink = 0;
        FNextMediaMs = (slot ? slot->mediaMs : FNextMediaMs) + FSettings.frameMs;
        if (slot) slot->used = false;
        ++FNextSeq;
        slot = Slot(FNextSeq);
    }
    out.seqNo = uint16_t(FNextSeq);
    if (slot) {
        out.kind = TPlayoutFrame::TKind::Packet;
        out.payloadType = slot->payloadType;
        out.payload.swap(slot->payload);
        slot->used = false;
        FNextMediaMs = slot->mediaMs + FSettings.frameMs;
        FMissingRun = 0;
        ++FStats.played;
    } else {
        if (FHighestSeq < FNextSeq && ++FMissingRun > FSettings.idleAfterTicks) {
            // Nothing comes any more (hold, a pause in sending): stop until the stream resumes.
            FStarted = false;
            FPlaying = false;
            return;
        }
        out.kind = TPlayoutFrame::TKind::Lost;
        if (TSlot* next = Slot(FNextSeq + 1)) {
            out.payloadType = next->payloadType;
            out.next = next->payload;
        }
        FNextMediaMs += FSettings.frameMs;
        ++FStats.concealed;
    }
    ++FNextSeq;
}

}  // namespace vela::voice
