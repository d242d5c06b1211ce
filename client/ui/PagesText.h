// The texts the chat and information pages derive from server values: message times, news ages,
// service validity, call durations, the client's own "velaportal://" links and the request dialogs'
// check. No widgets and no clock of their own: "now" is always passed in.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "client/core/PagesPort.h"

namespace vela::ui {

// A message time: "hh:mm" for today, else "dd MMM hh:mm" with the month in the interface's language.
QString MessageTimeText(const QDateTime& time, const QDateTime& now);

// How long ago a news item was published ("Менее 1 часа назад", "1 час назад", "Сегодня", "Вчера",
// or the date "d MMMM yyyy" in the interface's language).
QString NewsDateText(const QDateTime& date, const QDateTime& now);

// The validity of a service from its begin and end dates in days (values below 1 are unset).
QString ServiceIntervalText(double beginDays, double endDays);

// A duration in seconds as "hh:mm:ss".
QString DurationText(double seconds);

// A price as shown in the services list: "<price> руб.", "-" when empty.
QString PriceText(const QString& price);

// A link of the client's own scheme: command and argument ("velaportal://information:42").
struct TPortalLink {
    QString Command;
    QString Argument;
};
std::optional<TPortalLink> ParsePortalLink(const QString& address);

// The check of a request dialog: for each required field (text, message) whose trimmed text is
// empty, its message; the messages joined by "\r\n". Empty when every field is filled.
QString RequiredFieldsMessage(const std::vector<std::pair<QString, QString>>& fields);

// The telephone fields keep at most this many characters.
inline constexpr int kMaxPhoneLength = 50;

// What a list item shows as the author of a message.
QString MessageAuthorName(const QString& name, const QString& fallbackJid, const core::TAuthorNames& op);

// A history row in the words of the consultant who reads it. The customer's client writes the rows
// of a call from the consultant and of a remote-control session to the customer ("Консультант
// подключился к Вашему компьютеру"); the consultant reads them as what he and his customer did.
// Any other text is returned as it is.
QString OperatorWording(const QString& text);

}  // namespace vela::ui
