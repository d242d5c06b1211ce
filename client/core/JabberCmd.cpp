// Chat command messages: the writer and the parser.
#include "client/core/JabberCmd.h"

#include <stdexcept>

namespace vela::core {

// The list starts as cmd=<cmd>, and each name/value pair is then applied in order, so a later pair
// replaces an earlier one. Only the value changes; the first spelling of the name is kept. For
// example, cmd "file" with names {"Name","name"} and values {"a","b"} leaves cmd=file and Name=b.
// A pair named "cmd" can also replace or remove the command item itself.
QString CreateJabberCmd(const QString& cmd, const QStringList& names, const QStringList& values) {
    if (names.size() != values.size())
        throw std::invalid_argument("Неверные параметры при вызове функции CreateJabberCmd");
    std::vector<std::pair<QString, QString>> list{{QStringLiteral("cmd"), cmd}};
    // Names match without regard to case. An empty value removes the matching item, and the
    // function returns straight after the erase, so the loop never touches the erased position. An
    // empty value for an unknown name adds nothing.
    auto set = [&list](const QString& name, const QString& value) {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->first.compare(name, Qt::CaseInsensitive) != 0) continue;
            if (value.isEmpty())
                list.erase(it);
            else
                it->second = value;
            return;
        }
        if (!value.isEmpty()) list.emplace_back(name, value);
    };
    for (qsizetype i = 0; i < names.size(); ++i)
        set(names[i], values[i]);
    QStringList items;
    for (const auto& [name, value] : list)
        items << name + QLatin1Char('=') + value;
    // The list goes between brackets as comma text, with nothing after the closing bracket.
    return QLatin1Char('[') + ToCommaText(items) + QLatin1Char(']');
}

QString TJabberCmd::Value(const QString& name) const {
    for (const auto& [n, v] : Items)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

TJabberCmd ParseJabberCmd(const QString& body) {
    TJabberCmd cmd;
    // The check is case-sensitive and literal: "[CMD=x]" is treated as plain text.
    if (!body.startsWith(QLatin1String("[cmd"))) {
        cmd.Text = body;
        return cmd;
    }
    cmd.IsCommand = true;
    // The first "]" ends the list, so no value inside the list can contain "]". Everything after
    // it is the display text.
    const qsizetype close = body.indexOf(QLatin1Char(']'));
    if (close < 0) return cmd;  // no list and no text
    cmd.Text = body.mid(close + 1);
    // An item without "=" gets an empty value. "a=b=c" splits at the first "=" into "a" and "b=c".
    for (const QString& item : FromCommaText(body.mid(1, close - 1))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            cmd.Items.emplace_back(item, QString());
        else
            cmd.Items.emplace_back(item.left(eq), item.mid(eq + 1));
    }
    return cmd;
}

TJabberCmdWord JabberCmdWordOf(const QString& word) {
    static const std::pair<const char*, TJabberCmdWord> kWords[] = {
        {"error", jcwError},
        {"redirect", jcwRedirect},
        {"file", jcwFile},
        {"operatorsbusy", jcwOperatorsBusy},
        {"paramsforcontact", jcwParamsForContact},
        {"callinfo", jcwCallInfo},
        {"remotecontroluserready", jcwRemoteControlUserReady},
        {"remotecontroloperatorready", jcwRemoteControlOperatorReady},
        {"remotecontrolcancel", jcwRemoteControlCancel},
    };
    // A linear search ignoring case. An empty or unknown word gives jcwNone.
    for (const auto& [text, value] : kWords)
        if (word.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return value;
    return jcwNone;
}

int ReadCmdInt(const QString& text) {
    bool ok = false;
    // The text is trimmed and read as base 10, so " 42 " gives 42. "4x", an empty text and a
    // number that overflows int all give 0, the same as a real 0.
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace vela::core
