// Small helpers over single-byte text shared by the SIP scanner and builders.
#pragma once

#include <cstddef>
#include <string_view>

namespace vela::voice::sip_text {

// Removes control characters and spaces at both ends (everything up to and including ' ').
inline std::string_view Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

inline bool IStartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

// Position of the first case-insensitive occurrence of what in s, or npos.
inline std::size_t IFind(std::string_view s, std::string_view what) {
    if (what.size() > s.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + what.size() <= s.size(); ++i)
        if (IEquals(s.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

}  // namespace vela::voice::sip_text
