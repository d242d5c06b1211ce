// DeclaredEncoding: the text of an XML packet in UTF-8, whatever encoding its declaration names
// (windows-1251, koi8-r, UTF-16 with its mark, ...), decoded with iconv.
#pragma once

#include <QByteArray>

namespace vela::store {

// The encoding the text declares, in lower case: "utf-16" for a UTF-16 byte-order mark, "utf-8"
// when there is no declaration or it names none.
QByteArray DeclaredEncoding(const QByteArray& text);

// The text in UTF-8; text in UTF-8 already comes back as it is, unchecked. Throws TPacketSyntaxError
// for an encoding iconv does not know and for bytes not valid in the declared one, saying at which
// byte (and line) they are.
QByteArray DecodeDeclaredEncoding(QByteArray&& text);

}  // namespace vela::store
