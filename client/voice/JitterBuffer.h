// TJitterBuffer: the adaptive playout buffer of received RTP audio. Packets go in as they arrive; a
// 20 ms playout clock takes one frame per tick. Its delay follows the measured arrival jitter within
// bounds: it grows at once when packets come too late and shrinks in silence (slowly in speech).
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vela::voice {

struct TJitterSettings {
    int frameMs = 20;
    int clockRate = 8000;        // RTP timestamp units per second
    int minDelayMs = 20;         // the least depth above the fastest packet of the window
    int maxDelayMs = 300;        // the most; packets later than this are lost
    int startDelayMs = 40;       // before the window has told anything
    int marginMs = 5;            // added above the measured spread
    int window = 150;            // packets whose arrival the depth is computed from (3 s)
    double quantile = 0.98;      // share of the window's packets that must arrive in time
    int speechShrinkTicks = 50;  // in speech a frame is dropped at most once per this many ticks
    int idleAfterTicks = 10;     // an empty buffer concealing this long stops (hold, pause)
};

struct TJitterStats {
    int64_t received = 0;   // packets stored
    int64_t played = 0;     // frames played from packets
    int64_t concealed = 0;  // frames concealed in place of a missing packet
    int64_t inserted = 0;   // frames added to make the buffer deeper
    int64_t dropped = 0;    // frames dropped to make it shallower
    int64_t late = 0;       // packets that came after their time had passed
    int depthMs = 0;        // the depth the buffer aims for now
};

// What one tick of the playout clock gets.
struct TPlayoutFrame {
    enum class TKind {
        Idle,      // no stream: nothing to play
        Packet,    // a received packet, in order
        Lost,      // conceal the frame numbered seqNo, which did not come in time
        Inserted,  // conceal an extra frame: the buffer grows
    };
    TKind kind = TKind::Idle;
    uint16_t seqNo = 0;
    int payloadType = -1;
    std::vector<uint8_t> payload;
    // Lost only: the packet after the lost frame when it is already here (its codec may rebuild the
    // lost frame from it); payloadType is then that packet's.
    std::vector<uint8_t> next;
};

class TJitterBuffer {
public:
    explicit TJitterBuffer(const TJitterSettings& settings = {});
    void SetSettings(const TJitterSettings& settings);
    // The RTP clock of the stream's codec (48 kHz for Opus), kept across SetSettings; a change starts
    // the stream afresh. 0 goes back to the settings' rate.
    void SetClockRate(int clockRate);

    // Stores one packet that arrived at ArrivalMs; a late or duplicate one is counted and dropped.
    void Put(uint16_t seqNo, uint32_t timeStamp, int payloadType, const uint8_t* payload, int length,
             int64_t arrivalMs);
    // The frame for the tick at NowMs. Quiet tells whether what was played last was silence, where a
    // frame can be dropped unheard.
    TPlayoutFrame Get(int64_t nowMs, bool quiet);
    // The same into a frame the caller keeps from tick to tick: its payload's storage goes back and forth
    // with the slots', so a steady stream allocates nothing.
    void Get(int64_t nowMs, bool quiet, TPlayoutFrame& out);
    void Clear();
    // Packets waiting to be played.
    int Buffered() const;
    TJitterStats Stats() const;

private:
    static constexpr int kSlots = 64;  // 1.28 s of 20 ms frames
    struct TSlot {
        bool used = false;
        int64_t seq = 0;
        int64_t mediaMs = 0;
        int payloadType = -1;
        std::vector<uint8_t> payload;
    };
    int64_t ExtendSeq(uint16_t seqNo) const;
    int64_t MediaMs(uint32_t timeStamp);
    void Restart();
    void NoteTransit(int64_t transitMs);
    int64_t TargetOffset();
    TSlot& SlotFor(int64_t seq);  // the slot a number goes to, whatever its sign
    TSlot* Slot(int64_t seq);     // the slot holding that number, or null

    mutable std::mutex FLock;
    TJitterSettings FSettings;
    int FClockRate = 0;  // the codec's, over FSettings.clockRate
    std::array<TSlot, kSlots> FSlots{};
    bool FStarted = false;    // a stream is being played (or waits for its first tick)
    bool FPlaying = false;    // its first frame has been played
    bool FHaveSeq = false;    // FHighestSeq and the timestamp base are known
    int64_t FHighestSeq = 0;  // extended: never below half the number space
    int64_t FNextSeq = 0;     // the next frame to play
    int64_t FNextMediaMs = 0;
    uint32_t FLastTimeStamp = 0;
    int64_t FTimeStampExt = 0;  // extended timestamp of FLastTimeStamp
    int FMissingRun = 0;        // ticks concealed one after another
    int FTicksSinceShrink = 0;
    std::vector<int64_t> FTransits;  // ring of the window's arrival minus media time
    std::vector<int64_t> FSorted;    // the same values in order, for the quantile
    size_t FTransitNext = 0;
    int64_t FLateTransit = INT64_MIN;  // a late packet's transit, kept until the window forgets it
    int FLateTicks = 0;
    bool FTargetDirty = true;
    int64_t FTarget = 0;
    TJitterStats FStats;
};

}  // namespace vela::voice
