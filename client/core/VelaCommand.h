// VelaCommand: what a command packet of another program (data type 220: [word, parameters]) asks
// for, read apart from running it so that the reading can be tested and fuzzed on its own.
#pragma once

#include <QString>

#include <optional>

namespace vela::remote {
class TVariant;
}

namespace vela::core {

enum class TVelaCommandKind {
    Exit,
    Hide,
    ShowBanner,
    ShowCommon,
    ShowHistory,
    ShowServices,
    ShowNews,
    ShowStatistics,
    Authorization,
    ShowRegistration,
    Call,
    NotSupported,  // a word this client does not know
};

struct TVelaCommand {
    TVelaCommandKind Kind = TVelaCommandKind::NotSupported;
    QString Word;   // as sent
    QString Login;  // "authorization": its parameters are login, char 3, password
    QString Password;
};

// The command in a packet's value; none when the value is not an array (such a packet gets no answer).
std::optional<TVelaCommand> ReadVelaCommand(const vela::remote::TVariant& data);

}  // namespace vela::core
