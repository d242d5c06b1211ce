// The fields of a TSipMessage as named text values, for tools, logs and table-driven tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/voice/SipMessage.h"

namespace vela::voice {

struct TSipField {
    std::string_view Name;  // the field's name in TSipMessage
    std::string Value;      // FRtpMaps as numbers joined by spaces, FRouteSet as entries joined by commas
};

// Every field, in declaration order.
std::vector<TSipField> SipMessageFields(const TSipMessage& message);

// The value of one field by name; empty for an unknown name.
std::string SipMessageField(const TSipMessage& message, std::string_view name);

}  // namespace vela::voice
