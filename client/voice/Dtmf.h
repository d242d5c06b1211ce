// DTMF helpers: telephone-event numbering, in-band Goertzel detection, the silence test and key clips.
#pragma once

#include <cstdint>
#include <vector>

namespace vela::voice {

// '0'-'9' -> 0-9, '*' -> 10, '#' -> 11, anything else -> 100.
int DtmfIndex(char digit);
// Telephone-event number -> digit: 0-9, 10 '*', 11 '#', 12-15 'A'-'D'; 0 for any other number.
char DtmfEventDigit(int event);

// In-band detection over one frame of 160 samples (rows 697-941 Hz, columns 1209-1477 Hz);
// returns the digit or 0.
char DetectDtmf(const int16_t* samples);

// Largest tone power of a frame of 160 samples at the 18 reference frequencies of the silence test,
// computed on the samples reduced to 8 bits (high byte).
double SilencePower(const int16_t* samples);
// The frame is silent when Threshold is greater than that power.
bool IsSilentFrame(const int16_t* samples, int threshold);

// DetectDtmf and IsSilentFrame of one frame (the receive path's analysis of each frame).
struct TToneAnalysis {
    char digit = 0;
    bool silent = false;
};
TToneAnalysis AnalyseTones(const int16_t* samples, int threshold);

// The key clip for in-band sending: 2800 samples (350 ms) of the key's tone pair, 16-bit mono
// 8000 Hz, peak near full scale. Empty for a character that is not 0-9, '*' or '#'.
std::vector<int16_t> DtmfToneClip(char digit);

}  // namespace vela::voice
