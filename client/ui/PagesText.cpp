// Texts of the chat and information pages.
#include "client/ui/PagesText.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

#include "client/ui/Translations.h"

namespace vela::ui {

namespace {
// The texts of this file, in one translation context.
struct TPagesTexts {
    // The context name matches the one the QT_TRANSLATE_NOOP entries in OperatorWording use, so tr
    // finds their translations.
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TPagesText)
};
}  // namespace

QString MessageTimeText(const QDateTime& time, const QDateTime& now) {
    // Only the calendar dates are compared. A message sent at 23:50 yesterday and read at 00:05
    // shows the day and month.
    if (time.date() == now.date()) return time.toString(QStringLiteral("hh:mm"));
    return InterfaceLocale().toString(time, QStringLiteral("dd MMM hh:mm"));
}

QString NewsDateText(const QDateTime& date, const QDateTime& now) {
    // A date after now gives a negative count and so reads as less than an hour. The hour checks
    // come first: an item from 23:30 read at 00:10 shows less than an hour, not yesterday.
    const qint64 seconds = date.secsTo(now);
    if (seconds < 3600) return TPagesTexts::tr("Менее 1 часа назад");
    if (seconds < 7200) return TPagesTexts::tr("1 час назад");
    if (date.date() == now.date()) return TPagesTexts::tr("Сегодня");
    if (date.date().addDays(1) == now.date()) return TPagesTexts::tr("Вчера");
    return InterfaceLocale().toString(date.date(), QStringLiteral("d MMMM yyyy"));
}

// Days count from 30.12.1899, and floor drops the fraction (the time of day). A value of exactly 1
// is neither unset nor shown, so begin 1 with end 0 yields an empty text.
QString ServiceIntervalText(double beginDays, double endDays) {
    if (beginDays < 1 && endDays < 1) return TPagesTexts::tr("Неограничен");
    const QDate epoch(1899, 12, 30);
    QString text;
    if (beginDays > 1)
        text = TPagesTexts::tr("с ") +
               epoch.addDays(static_cast<qint64>(std::floor(beginDays))).toString("dd.MM.yyyy");
    if (endDays > 1) {
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += TPagesTexts::tr("по ") +
                epoch.addDays(static_cast<qint64>(std::floor(endDays))).toString("dd.MM.yyyy");
    }
    return text;
}

QString DurationText(double seconds) {
    // The value is rounded to whole seconds; zero, negative and NaN input all give 00:00:00.
    // Example: 3725.4 rounds to 3725, shown as 01:02:05. Hours are not wrapped, so 90000 gives
    // 25:00:00.
    const qint64 total = seconds > 0 ? static_cast<qint64>(std::llround(seconds)) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString PriceText(const QString& price) {
    return price.isEmpty() ? QStringLiteral("-") : price + TPagesTexts::tr(" руб.");
}

std::optional<TPortalLink> ParsePortalLink(const QString& address) {
    static const QString scheme = QStringLiteral("velaportal://");
    const QString link = address.trimmed().toLower();
    if (!link.startsWith(scheme)) return std::nullopt;
    const QString rest = link.mid(scheme.size());
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    TPortalLink result;
    result.Command = colon < 0 ? rest : rest.left(colon);
    result.Argument = colon < 0 ? QString() : rest.mid(colon + 1);
    while (result.Argument.endsWith(QLatin1Char('/')))  // browsers add a slash after a bare host
        result.Argument.chop(1);
    return result;
}

QString RequiredFieldsMessage(const std::vector<std::pair<QString, QString>>& fields) {
    QStringList messages;
    // The messages keep the order of the fields.
    for (const auto& [text, message] : fields)
        if (text.trimmed().isEmpty()) messages << message;
    return messages.join(QStringLiteral("\r\n"));
}

QString MessageAuthorName(const QString& name, const QString& fallbackJid, const core::TAuthorNames& op) {
    // Example: "user@host/app" becomes "user@host". That is shown as the operator's name when the
    // operator's jid has the same bare address, or when a stored bare "user" equals the part of
    // that jid before '@'. Otherwise "user" is shown. An empty operator name never matches.
    const QString shown = name.isEmpty() ? fallbackJid : name;
    // A live message names its sender by address with the sending program's resource; a stored one
    // by address or by login alone. Each is the announced party when it is his.
    const QString bare = shown.section(QLatin1Char('/'), 0, 0);
    const QString opBare = op.OperatorJid.section(QLatin1Char('/'), 0, 0);
    const auto same = [](const QString& a, const QString& b) {
        return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
    };
    if (!op.OperatorName.isEmpty() &&
        (same(bare, opBare) ||
         (!bare.contains(QLatin1Char('@')) && same(bare, opBare.section(QLatin1Char('@'), 0, 0)))))
        return op.OperatorName;
    return bare.section(QLatin1Char('@'), 0, 0);
}

QString OperatorWording(const QString& text) {
    // What the customer's client writes, whole or as the beginning of the row (a duration follows).
    struct Wording {
        const char* customer;
        const char* consultant;
        bool prefix;
    };
    static const Wording kWordings[] = {
        {"Звонит консультант", QT_TRANSLATE_NOOP("vela::ui::TPagesText", "Звонок клиенту"), false},
        {"Консультант подключился к Вашему компьютеру",
         QT_TRANSLATE_NOOP("vela::ui::TPagesText", "Вы подключились к компьютеру клиента"), false},
        {"Консультант завершил удаленное управление",
         QT_TRANSLATE_NOOP("vela::ui::TPagesText", "Вы завершили удаленное управление"), true},
        {"Завершено удаленное управление",
         QT_TRANSLATE_NOOP("vela::ui::TPagesText", "Клиент завершил удаленное управление"), true},
        {"Завершено ожидание подключения консультанта для удаленного управления",
         QT_TRANSLATE_NOOP("vela::ui::TPagesText", "Клиент отменил удаленный доступ до подключения"), false},
    };
    // Rows without the prefix flag must match exactly. For a prefix row, whatever follows the
    // customer's words, such as a duration, is appended to the translated words. The first
    // matching entry wins.
    for (const Wording& w : kWordings) {
        const QString customer = QString::fromUtf8(w.customer);
        if (text == customer || (w.prefix && text.startsWith(customer)))
            return TPagesTexts::tr(w.consultant) + text.mid(customer.size());
    }
    return text;
}

}  // namespace vela::ui
