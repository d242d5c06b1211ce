// Reading a command packet: the word (any letter case) picks the command, the second item holds
// its parameters.
#include "client/core/VelaCommand.h"

#include <iterator>

#include "client/remote/Variant.h"

namespace vela::core {

namespace {

// Pairs a command word, written in lower case, with the kind it selects.
struct TWord {
    const char* Text;
    TVelaCommandKind Kind;
};

// Every entry is compared. The words are distinct, so at most one matches, and a word outside the
// table leaves the kind NotSupported.
constexpr TWord kWords[] = {
    {"exit", TVelaCommandKind::Exit},
    {"hide", TVelaCommandKind::Hide},
    {"show_banner", TVelaCommandKind::ShowBanner},
    {"show_common", TVelaCommandKind::ShowCommon},
    {"show_history", TVelaCommandKind::ShowHistory},
    {"show_services", TVelaCommandKind::ShowServices},
    {"show_news", TVelaCommandKind::ShowNews},
    {"show_statistics", TVelaCommandKind::ShowStatistics},
    {"authorization", TVelaCommandKind::Authorization},
    {"show_registration", TVelaCommandKind::ShowRegistration},
    {"call", TVelaCommandKind::Call},
};

}  // namespace

std::optional<TVelaCommand> ReadVelaCommand(const vela::remote::TVariant& data) {
    if (!data.IsArray()) return std::nullopt;
    const auto& items = data.AsArray().Items;
    TVelaCommand command;
    // An empty array gives an empty word, which matches no entry; otherwise the first item is read
    // through ToText.
    command.Word = items.size() > 0 ? items[0].ToText() : QString();
    for (const TWord& word : kWords)
        if (command.Word.compare(QLatin1String(word.Text), Qt::CaseInsensitive) == 0)
            command.Kind = word.Kind;
    if (command.Kind == TVelaCommandKind::Authorization) {
        // Example: "bob", char 3, "pw" gives login bob and password pw. Text without char 3
        // becomes the whole login with an empty password, and anything after a second char 3 is
        // dropped.
        const QString params = items.size() > 1 ? items[1].ToText() : QString();
        command.Login = params.section(QChar(3), 0, 0);
        command.Password = params.section(QChar(3), 1, 1);
    }
    return command;
}

}  // namespace vela::core
