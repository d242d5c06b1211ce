// Helpers shared by the SIP message tests: CR LF joined lines and field checks by name.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/voice/SipMessage.h"
#include "client/voice/SipMessageFields.h"

namespace sipmsg_test {

// Each line followed by CR LF; an empty string gives the blank line that ends a header block.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text.append(line);
        text.append("\r\n");
    }
    return text;
}

using TExpected = std::vector<std::pair<std::string_view, std::string>>;

// Checks the named fields; fields not named are not looked at.
inline void ExpectFields(const vela::voice::TSipMessage& m, const TExpected& expected,
                         std::string_view label) {
    for (const auto& [name, value] : expected)
        EXPECT_EQ(vela::voice::SipMessageField(m, name), value) << label << ": field " << name;
}

// Checks that every field other than Text (and the named exceptions) is empty.
inline void ExpectOnlyText(const vela::voice::TSipMessage& m, std::string_view label,
                           std::initializer_list<std::string_view> except = {}) {
    for (const auto& field : vela::voice::SipMessageFields(m)) {
        if (field.Name == "Text") continue;
        bool skip = false;
        for (std::string_view e : except)
            skip = skip || e == field.Name;
        if (!skip) {
            EXPECT_EQ(field.Value, "") << label << ": field " << field.Name;
        }
    }
}

}  // namespace sipmsg_test
