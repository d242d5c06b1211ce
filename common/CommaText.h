// Comma text: the list form of chat command bodies and of the service's command arguments. Items
// are separated by ","; an item with a space, a control character, a comma or a double quote is
// written in double quotes with inner quotes doubled. No I/O.
#pragma once

#include <QString>
#include <QStringList>

namespace vela {

QString ToCommaText(const QStringList& items);

// How the reader treats spaces outside quotes: Keep reads items exactly as they stand (what the
// writer above produces never has such spaces); Trim skips spaces before an item and trims unquoted
// items, and a text of spaces only is an empty list.
enum class CommaSpaces { Keep, Trim };

// Reads a list back. Text after an item's closing quote, up to the next comma, belongs to the item;
// a trailing comma ends the list with an empty item; an empty text is an empty list.
QStringList FromCommaText(const QString& text, CommaSpaces spaces = CommaSpaces::Keep);

}  // namespace vela
