// ShownText: how much of a text from the data service an error message or a log line quotes. A
// server can send megabytes where a few words are expected; they are never repeated whole.
#pragma once

#include <QString>
#include <QStringView>

namespace vela::store {

inline constexpr qsizetype kShownTextChars = 2000;

// The text up to kShownTextChars characters, then how much was left out.
inline QString ShownText(QStringView text) {
    if (text.size() <= kShownTextChars) return text.toString();
    return text.first(kShownTextChars).toString() +
           QStringLiteral("… (%1 more characters)").arg(text.size() - kShownTextChars);
}

}  // namespace vela::store
