// ParseOpusFmtp: one pass over the ';'-separated name=value items of an Opus a=fmtp line.
#include "client/voice/OpusFmtp.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vela::voice {

namespace {

std::string_view FmtpTrim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool FmtpNameIs(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? char(x | 0x20) : x) == y;
           });
}

// The whole of Text as a decimal number, none when anything else is in it.
std::optional<long> FmtpNumber(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A rate out of 8000..48000 is held to the nearest end of it.
void TakeRate(std::string_view text, int& rate) {
    if (auto value = FmtpNumber(text)) rate = int(std::clamp(*value, 8000L, 48000L));
}

// Flags are "0" or "1"; anything else leaves the default.
void TakeFlag(std::string_view text, bool& flag) {
    if (text == "0" || text == "1") flag = text == "1";
}

}  // namespace

TOpusFmtp ParseOpusFmtp(std::string_view parameters) {
    TOpusFmtp fmtp;
    while (!parameters.empty()) {
        const std::size_t end = std::min(parameters.find(';'), parameters.size());
        const std::string_view item = parameters.substr(0, end);
        parameters.remove_prefix(std::min(end + 1, parameters.size()));
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = FmtpTrim(item.substr(0, equals));
        const std::string_view value = FmtpTrim(item.substr(equals + 1));
        if (FmtpNameIs(name, "maxplaybackrate"))
            TakeRate(value, fmtp.maxPlaybackRate);
        else if (FmtpNameIs(name, "sprop-maxcapturerate"))
            TakeRate(value, fmtp.spropMaxCaptureRate);
        else if (FmtpNameIs(name, "maxaveragebitrate")) {
            if (auto bits = FmtpNumber(value))
                fmtp.maxAverageBitrate = int(std::clamp(*bits, 6000L, 510000L));
        } else if (FmtpNameIs(name, "stereo"))
            TakeFlag(value, fmtp.stereo);
        else if (FmtpNameIs(name, "sprop-stereo"))
            TakeFlag(value, fmtp.spropStereo);
        else if (FmtpNameIs(name, "cbr"))
            TakeFlag(value, fmtp.cbr);
        else if (FmtpNameIs(name, "useinbandfec"))
            TakeFlag(value, fmtp.useInbandFec);
        else if (FmtpNameIs(name, "usedtx"))
            TakeFlag(value, fmtp.useDtx);
    }
    return fmtp;
}

}  // namespace vela::voice
