// The session's own texts of the chat and history rows in the interface's language.
#include "client/ui/HistoryTexts.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "client/ui/PagesText.h"

namespace vela::ui {

namespace {

// Exists only to give tr() the context vela::ui::THistoryTexts, the one the QT_TRANSLATE_NOOP
// entries below are marked with.
struct THistoryTexts {
    Q_DECLARE_TR_FUNCTIONS(vela::ui::THistoryTexts)
};

// Rows the session writes (the controller, the remote-control libraries), whole or as the beginning of
// a row a duration follows. Longer texts come before their own beginnings.
const char* const kRowTexts[] = {
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок завершен. Продолжительность звонка "),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок завершен"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Пропущенный звонок"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: номер не найден"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: занято"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: абонент недоступен"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: нет ответа"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: вызов отклонен"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: нет доступа к телефонии"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts",
                      "Звонок не состоялся: собеседник не принимает звук этого вызова"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: телефония недоступна"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонок не состоялся: "),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звоним на линию продаж"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звоним консультанту"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звоним клиенту"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонит клиент"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Звонит консультант"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts",
                      "Завершено ожидание подключения консультанта для удаленного управления"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Завершено удаленное управление"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Удаленное управление завершено"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Удаленный доступ. Ожидание подключения консультанта"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Консультант подключился к Вашему компьютеру"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Консультант завершил удаленное управление"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Подключение к компьютеру пользователя установлено"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Пользователь завершил удаленный доступ"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Вас обслуживает консультант"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Консультант отказался от удаленного доступа"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Удаленный доступ отменен пользователем"),
    // Why an update or a package was not installed.
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Загрузка отменена."),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Загрузка прервана: "),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Сервер не предложил файл обновления."),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Ключ проверки обновлений не задан или неверен."),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Обновление не подписано."),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Подпись обновления не прошла проверку."),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Не удалось сохранить обновление: "),
};

// How much of a cut download came: "получено <n> из <m> байт.".
const char kReceivedOf[] = QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "получено %1 из %2 байт.");

// What follows a remote-control row: the time connected.
const char kConnectedFor[] = QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", " (время соединения ");

// Author names the session writes itself; ShownAuthorName matches a name against them whole.
const char* const kNames[] = {
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Вела"),
    QT_TRANSLATE_NOOP("vela::ui::THistoryTexts", "Я"),
};

// Looks a Russian source text up in the THistoryTexts context; with no translation loaded, tr()
// returns the source unchanged.
QString Translated(const char* source) {
    return THistoryTexts::tr(source);
}

}  // namespace

// For a consultant the text is first reworded by OperatorWording, then the fixed session texts in
// it are translated.
QString ShownRowText(const QString& text, bool operatorView) {
    return ShownSessionText(operatorView ? OperatorWording(text) : text);
}

QString ShownSessionText(const QString& text) {
    QString shown = text;
    // The first entry the text starts with wins: for "Звонок завершен. Продолжительность звонка 5
    // мин" the first entry matches, so that whole prefix is translated and "5 мин" is kept,
    // instead of the shorter "Звонок завершен" taking the match.
    for (const char* source : kRowTexts) {
        const QString russian = QString::fromUtf8(source);
        if (shown.startsWith(russian)) {
            // Only the matched beginning is replaced; the rest of the row, such as a duration or
            // an error message, is appended as written.
            shown = Translated(source) + shown.mid(russian.size());
            break;
        }
    }
    // A cut download ends with the received and total byte counts, e.g. "... получено 512 из 2048
    // байт."; both numbers are captured and put into the translated pattern as %1 and %2, and
    // everything before the match is kept.
    static const QRegularExpression receivedOf(QStringLiteral("получено (\\d+) из (\\d+) байт\\.$"));
    if (const QRegularExpressionMatch match = receivedOf.match(shown); match.hasMatch())
        shown = shown.left(match.capturedStart()) +
                Translated(kReceivedOf).arg(match.captured(1), match.captured(2));
    // The connected-time phrase can stand anywhere in a row, so each occurrence is replaced, not
    // only a leading one.
    return shown.replace(QString::fromUtf8(kConnectedFor), Translated(kConnectedFor));
}

QString ShownAuthorName(const QString& name) {
    for (const char* source : kNames)
        if (name == QString::fromUtf8(source)) return Translated(source);
    return name;
}

QString KnownName(const QString& authorId, const TKnownNames& known) {
    const auto same = [&authorId](const QString& id) {
        // An empty known id never matches, so an unset id claims no author; ids compare
        // case-insensitively.
        return !id.isEmpty() && id.compare(authorId, Qt::CaseInsensitive) == 0;
    };
    // The other side is checked before the user, so when both ids are equal the other side's name
    // wins; a known id with an empty name falls through.
    if (same(known.OtherId) && !known.OtherName.isEmpty()) return known.OtherName;
    if (same(known.UserId) && !known.UserName.isEmpty()) return known.UserName;
    return {};
}

QString HistoryAuthorName(const QString& fio, const QString& authorId, const TKnownNames& known) {
    // A name of only whitespace counts as none, but a non-blank name is returned untrimmed.
    if (!fio.trimmed().isEmpty()) return fio;
    if (const QString name = KnownName(authorId, known); !name.isEmpty()) return name;
    // With no name known, the author is taken to be on the side opposite the reader.
    return known.OperatorView ? THistoryTexts::tr("Клиент") : THistoryTexts::tr("Консультант");
}

}  // namespace vela::ui
