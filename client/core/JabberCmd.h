// Chat command messages: a body "[" + comma-text list of name=value items + "]" + display text, the
// first item being cmd=<word>. The writer, the comma-text reader and the command-word table; no I/O.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace vela::core {

// The writer. Raises std::invalid_argument "Неверные параметры при вызове функции CreateJabberCmd"
// when the arrays differ in length. A name given twice keeps its last value; empty values are left out.
QString CreateJabberCmd(const QString& cmd, const QStringList& names, const QStringList& values);

// Comma text: items separated by ","; an item with a space, a control character, a comma or a
// double quote is written in double quotes with inner quotes doubled.
QString ToCommaText(const QStringList& items);
QStringList FromCommaText(const QString& text);

// A parsed command body.
struct TJabberCmd {
    bool IsCommand = false;                          // the body starts with "[cmd"
    std::vector<std::pair<QString, QString>> Items;  // name=value items in order
    QString Text;                                    // everything after the first "]"

    QString Value(const QString& name) const;  // case-insensitive name; "" when absent
    QString Word() const { return Value(QStringLiteral("cmd")).toLower(); }
};
TJabberCmd ParseJabberCmd(const QString& body);

// The command words.
enum TJabberCmdWord {
    jcwNone,  // plain text, or a word this client does not know
    jcwError,
    jcwRedirect,
    jcwFile,
    jcwOperatorsBusy,
    jcwParamsForContact,
    jcwCallInfo,
    jcwRemoteControlUserReady,
    jcwRemoteControlOperatorReady,
};
TJabberCmdWord JabberCmdWordOf(const QString& word);  // ignoring case

// A decimal integer, 0 for anything else.
int ReadCmdInt(const QString& text);

}  // namespace vela::core
