// The Opus parameters (RFC 7587 6.1) a far end states in its a=fmtp line: what it plays and captures,
// and how it wants to be sent to. Absent or malformed parameters keep the RFC's defaults.
#pragma once

#include <string_view>

namespace vela::voice {

struct TOpusFmtp {
    int maxPlaybackRate = 48000;      // the highest rate it plays, 8000..48000
    int spropMaxCaptureRate = 48000;  // the highest rate it captures, 8000..48000
    int maxAverageBitrate = 0;        // the average bitrate it takes, 6000..510000; 0 when not stated
    bool stereo = false;              // it would rather receive stereo
    bool spropStereo = false;         // it is likely to send stereo
    bool cbr = false;                 // it would rather receive a constant bitrate
    bool useInbandFec = false;        // its decoder uses in-band FEC: worth sending
    bool useDtx = false;              // it would rather receive discontinuous transmission
};

// Reads "maxplaybackrate=8000; useinbandfec=1" (names in any letter case, blanks around items allowed).
TOpusFmtp ParseOpusFmtp(std::string_view parameters);

}  // namespace vela::voice
