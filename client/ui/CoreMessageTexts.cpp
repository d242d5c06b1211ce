// The core's message texts in the interface's language.
#include "client/ui/CoreMessageTexts.h"

#include <QCoreApplication>

namespace vela::ui {

namespace {

// TCoreMessageTexts holds no data: Q_DECLARE_TR_FUNCTIONS only gives it a static tr() under the
// context "vela::ui::TCoreMessageTexts". The QT_TRANSLATE_NOOP entries below use the same context,
// so the translation tool collects them and tr() finds their translations at run time.
struct TCoreMessageTexts {
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TCoreMessageTexts)
};

// What the core shows as it stands: the remote-access notice, why a call did not come about, and the store's
// errors without a value in them (those with one are written to the log with it and are not worth a table of
// patterns).
const char* const kTexts[] = {
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Удаленный доступ"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок не состоялся: номер не найден"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок не состоялся: занято"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок не состоялся: абонент недоступен"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок не состоялся: нет ответа"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок не состоялся: вызов отклонен"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок не состоялся: нет доступа к телефонии"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts",
                      "Звонок не состоялся: собеседник не принимает звук этого вызова"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Звонок не состоялся: телефония недоступна"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Консультант в настоящее время недоступен."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts",
                      "Код доступа неверен. Уточните код у пользователя и введите его еще раз, затем нажмите "
                      "\"Подтвердить\""),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Операция невозможна на закрытом источнике."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Индекс за границами массива."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "В режиме фиксированного элемента действие невозможно."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неверный индекс"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Тип значения отличается от типа поля."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Элемент не принадлежит коллекции."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неподдерживаемый тип данных."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неуказан тип поля"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Операция не поддерживается."),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неверно указано условие в запросе"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Неизвестный тип (Unknown)"),
    QT_TRANSLATE_NOOP("vela::ui::TCoreMessageTexts", "Объект не указан."),
};

}  // namespace

// The text is translated only when its body, with trailing line breaks removed, equals one table
// entry exactly and case-sensitively. A text with any extra word or value in it, or an empty text,
// is returned unchanged.
QString ShownCoreMessage(const QString& text) {
    // Only '\n' and '\r' are stripped, and only at the end. For example, "Неверный индекс\r\n"
    // gives end = size - 2, so whole is "Неверный индекс".
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r')))
        --end;
    const QString whole = text.left(end);
    // The entries are UTF-8 literals, so each is decoded before the comparison. The first match
    // returns its translation with the stripped breaks (text.mid(end)) put back, so the caller's
    // line layout survives.
    for (const char* source : kTexts)
        if (whole == QString::fromUtf8(source)) return TCoreMessageTexts::tr(source) + text.mid(end);
    return text;
}

}  // namespace vela::ui
