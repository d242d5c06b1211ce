// Chat command messages: a body "[" + comma-text list of name=value items + "]" + display text, the
// first item being cmd=<word>. The writer, the parser and the command-word table; no I/O.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "common/CommaText.h"

namespace vela::core {

// The writer. Raises std::invalid_argument "Неверные параметры при вызове функции CreateJabberCmd"
// when the arrays differ in length. A name given twice keeps its last value; empty values are left out.
QString CreateJabberCmd(const QString& cmd, const QStringList& names, const QStringList& values);

// The list of a command body is comma text.
using vela::FromCommaText;
using vela::ToCommaText;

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
enum TJabberCmdWord : int {
    jcwNone,  // plain text, or a word this client does not know
    jcwError,
    jcwRedirect,
    jcwFile,
    jcwOperatorsBusy,
    jcwParamsForContact,
    jcwCallInfo,
    jcwRemoteControlUserReady,
    jcwRemoteControlOperatorReady,
    jcwRemoteControlCancel,  // either side ends a remote-control request the other one still holds
};
TJabberCmdWord JabberCmdWordOf(const QString& word);  // ignoring case

// A decimal integer, 0 for anything else.
int ReadCmdInt(const QString& text);

}  // namespace vela::core
