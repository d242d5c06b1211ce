// Fuzz target: any chat message body must parse without a crash; a command's items written again
// with the comma-text writer must read back the same, and received file names must stay inside
// the files folder.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include "client/core/ChatMessageMeaning.h"
#include "client/core/FilesFolder.h"
#include "client/core/JabberCmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const vela::core::TJabberCmd cmd = vela::core::ParseJabberCmd(body);
    if (!cmd.IsCommand && cmd.Text != body) std::abort();
    QStringList items;
    for (const auto& [name, value] : cmd.Items)
        items << name + QLatin1Char('=') + value;
    if (!items.isEmpty() && vela::core::FromCommaText(vela::core::ToCommaText(items)) != items) std::abort();
    vela::core::JabberCmdWordOf(cmd.Word());
    vela::core::ReadCmdInt(cmd.Value(QStringLiteral("state")));
    // Read as a message from a trusted sender and from a stranger: a stranger's never acts, and shows
    // what he wrote after a command list, never the list itself.
    for (const bool trusted : {true, false}) {
        const vela::core::TChatMessageMeaning meaning =
            vela::core::ReadChatMessage({true, QStringLiteral("a@b/c"), body, trusted, QString()});
        if (!trusted && (meaning.Text != cmd.Text || meaning.Command.index() != 0)) std::abort();
    }
    // The folder does not exist, so no name is taken: the result is the folder plus one plain name.
    const QString folder = QStringLiteral("/nonexistent-vela-fuzz/Files/");
    const QString local = vela::core::UniqueFileInFolder(folder, cmd.Value(QStringLiteral("filename")));
    if (!local.isEmpty() &&
        (!local.startsWith(folder) || local.mid(folder.size()).contains(QLatin1Char('/')) ||
         local.mid(folder.size()) == QLatin1String("..")))
        std::abort();
    return 0;
}
