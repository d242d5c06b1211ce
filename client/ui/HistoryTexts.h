// What a chat or history row shows of what the session wrote: the fixed texts of calls, remote control
// and the service's notices (written in Russian, as the service keeps them for both sides) in the
// interface's language, and a name for every author, never an id.
#pragma once

#include <QString>

namespace vela::ui {

// The row's text in the interface's language: a fixed text of the session (whole, or the beginning of
// a row that goes on with a duration) is translated, its duration kept; anything else is returned as
// it is. A consultant reads the customer's rows in his own words first (OperatorWording).
QString ShownRowText(const QString& text, bool operatorView);

// A fixed text of the session (a row, or why an update was not installed) in the interface's language,
// with what goes on after it (a duration, an error) kept; anything else as it is.
QString ShownSessionText(const QString& text);

// A name the session gives a row itself ("Вела", "Я") in the interface's language; others as they are.
QString ShownAuthorName(const QString& name);

// Whom the client knows by id: the signed-in user and the other side (the announced consultant, or
// the customer a consultant serves).
struct TKnownNames {
    QString UserId, UserName;
    QString OtherId, OtherName;
    bool OperatorView = false;  // the reader is a consultant: an unknown author is a customer
};

// The name the client knows for the id (the user's own or the other side's); empty for anybody else.
QString KnownName(const QString& authorId, const TKnownNames& known);

// The author of a history row: the name the service sent; else the one the client knows for the id;
// else a word for the side the author is on ("Консультант" for a customer, "Клиент" for a consultant).
QString HistoryAuthorName(const QString& fio, const QString& authorId, const TKnownNames& known);

}  // namespace vela::ui
