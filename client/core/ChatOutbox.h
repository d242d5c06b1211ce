// ChatOutbox: the user's chat messages that had not reached the server when the program ended,
// kept until the next sign-in of the same chat account: one file per account in the client's
// folder, readable by its owner only and replaced whole, so that a crash mid-write leaves the old
// file or the new one, never a torn one. Only a regular file is read or replaced there: a symlink,
// a FIFO or anything else at that name is refused.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace vela::core {

struct TOutboxMessage {
    QString To;
    QString Body;
    QString Id;  // the id its stanza carried, so that a copy the server already has is known as one
    bool operator==(const TOutboxMessage&) const = default;
};

// The file's content for the messages (JSON: {"messages":[{"to","body","id"}...]}).
QByteArray ChatOutboxText(const std::vector<TOutboxMessage>& messages);
// The messages in a file's content: those without a recipient or a body are dropped. readable (when
// given) tells whether the content was a JSON object at all.
std::vector<TOutboxMessage> ParseChatOutbox(const QByteArray& text, bool* readable = nullptr);
// The file of the chat account (a bare JID) inside folder.
QString ChatOutboxFile(const QString& folder, const QString& account);
// Writes the messages, or removes the file when there are none. False when it cannot be written or
// something other than a regular file lies at the name.
bool SaveChatOutbox(const QString& fileName, const std::vector<TOutboxMessage>& messages);
// The messages kept in the file (none when there is no file or it cannot be read), and the file
// removed when it could be read: from now on they are the chat's own again.
std::vector<TOutboxMessage> TakeChatOutbox(const QString& fileName);

}  // namespace vela::core
