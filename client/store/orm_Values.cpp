// orm_Values: the store's exception and the text forms of values.
#include "client/store/orm_Values.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <QUuid>
#include <cmath>
#include <cstdio>

namespace vela::store {

namespace {

constexpr qint64 kMsPerDay = 86400000;
const qint64 kZeroJulianDay = QDate(1899, 12, 30).toJulianDay();

// Splits a day count into a Julian day and milliseconds since midnight.
void SplitDays(TDateTime days, qint64& julianDay, int& msOfDay) {
    const qint64 ms = std::llround(days * static_cast<double>(kMsPerDay));
    qint64 whole = ms / kMsPerDay;
    qint64 rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --whole;
    }
    julianDay = kZeroJulianDay + whole;
    msOfDay = static_cast<int>(rest);
}

TDateTime EncodeDays(const QDate& date, qint64 msOfDay) {
    return static_cast<double>(date.toJulianDay() - kZeroJulianDay) +
           static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
}

QString TwoDigits(int v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

}  // namespace

EStoreError::EStoreError(const QString& message)
    : std::runtime_error(message.toStdString()), FMessage(message) {}

ORMException::ORMException(int code, const QString& message) : EStoreError(message), FErrCode(code) {}

void ORMError(const QString& message) {
    throw ORMException(-1, message);
}
void ORMError(int code, const QString& message) {
    throw ORMException(code, message);
}
void ORMErrorFmt(const QString& format, const QString& arg) {
    QString text = format;
    const int at = text.indexOf(QLatin1String("%s"));
    if (at >= 0) text.replace(at, 2, arg);
    throw ORMException(-1, text);
}
void StoreError(const QString& message) {
    throw EStoreError(message);
}

QString FormatMessage(const char* format, const QString& arg) {
    QString text = QString::fromUtf8(format);
    const int at = text.indexOf(QLatin1String("%s"));
    if (at >= 0) text.replace(at, 2, arg);
    return text;
}

TDateTime DateTimeToDays(const QDateTime& value) {
    if (!value.isValid()) return 0;
    const QDateTime local = value.timeSpec() == Qt::LocalTime ? value : value.toLocalTime();
    return EncodeDays(local.date(), local.time().msecsSinceStartOfDay());
}

QDateTime DaysToDateTime(TDateTime days) {
    qint64 jd = 0;
    int ms = 0;
    SplitDays(days, jd, ms);
    return QDateTime(QDate::fromJulianDay(jd), QTime::fromMSecsSinceStartOfDay(ms), Qt::LocalTime);
}

QString ORMBoolToStr(bool value) {
    return value ? QStringLiteral("Да") : QStringLiteral("Нет");
}

bool ORMStrToBool(const QString& text) {
    // Only Latin letters would be folded; the Cyrillic words must match as written.
    if (text == QStringLiteral("Да")) return true;
    if (text == QStringLiteral("Нет")) return false;
    throw ORMException(-1, FormatMessage(msg::ConversionError, text));
}

QString ORMDateTimeToStr(const QDateTime& value) {
    return ORMDateTimeToStr(DateTimeToDays(value));
}

QString ORMDateTimeToStr(TDateTime value) {
    qint64 jd = 0;
    int ms = 0;
    SplitDays(value, jd, ms);
    const QDate date = QDate::fromJulianDay(jd);
    // The offset of the local zone now, not at the date written.
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    const int absMinutes = std::abs(offset) / 60;
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7%8%9:%10")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(TwoDigits(date.month()), TwoDigits(date.day()), TwoDigits(ms / 3600000),
             TwoDigits(ms / 60000 % 60), TwoDigits(ms / 1000 % 60))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        .arg(offset >= 0 ? QLatin1Char('+') : QLatin1Char('-'))
        .arg(TwoDigits(absMinutes / 60), TwoDigits(absMinutes % 60));
}

TDateTime ORMStrToDays(const QString& text) {
    auto fail = [&text]() -> int { throw ORMException(-1, FormatMessage(msg::BadDateText, text)); };
    if (text.size() != 29) fail();
    auto part = [&](int from, int len) {
        int v = 0;
        for (int i = from - 1; i < from - 1 + len; ++i) {
            const QChar c = text.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return fail();
            v = v * 10 + (c.unicode() - '0');
        }
        return v;
    };
    const int year = part(1, 4), month = part(6, 2), day = part(9, 2);
    int hour = part(12, 2);
    const int minute = part(15, 2), second = part(18, 2), msec = part(21, 3);
    part(25, 2);  // the offset is read but not applied
    part(28, 2);
    if (hour > 23) hour = 0;
    const QDate date(year, month, day);
    if (!date.isValid() || minute > 59 || second > 59) fail();
    return EncodeDays(date, ((hour * 60LL + minute) * 60 + second) * 1000 + msec);
}

QDateTime ORMStrToDateTime(const QString& text) {
    return DaysToDateTime(ORMStrToDays(text));
}

QString ORMFloatToStr(double value) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0) return QStringLiteral("0");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);  // d.dddddddddddddde±x: 15 significant digits
    QString text = QString::fromLatin1(buf);
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative) text.remove(0, 1);
    const int ePos = text.indexOf(QLatin1Char('e'));
    const int exponent = text.mid(ePos + 1).toInt();
    QString digits = text.left(ePos).remove(QLatin1Char('.'));
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    QString out;
    if (exponent <= 14 && exponent >= -5) {
        if (exponent >= 0) {
            if (digits.size() <= exponent + 1) {
                out = digits + QString(exponent + 1 - digits.size(), QLatin1Char('0'));
            } else {
                out = digits.left(exponent + 1) + QLatin1Char('.') + digits.mid(exponent + 1);
            }
        } else {
            out = QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + digits;
        }
    } else {
        out = digits.left(1);
        if (digits.size() > 1) out += QLatin1Char('.') + digits.mid(1);
        out += QLatin1Char('E') + QString::number(exponent);
    }
    return negative ? QLatin1Char('-') + out : out;
}

double ORMStrToFloat(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok) throw ORMException(-1, FormatMessage(msg::ConversionError, text));
    return v;
}

QString ORMBlobToStr(const QByteArray& value) {
    const QByteArray encoded = value.toBase64();
    QString out;
    out.reserve(encoded.size() + encoded.size() / 38);
    for (qsizetype at = 0; at < encoded.size(); at += 76) {
        if (at > 0) out += QStringLiteral("\r\n");
        out += QString::fromLatin1(encoded.mid(at, 76));
    }
    return out;
}

QByteArray ORMStrToBlob(const QString& text) {
    QByteArray compact = text.toLatin1();
    compact.replace('\r', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromBase64(compact);
}

QString ORMIntToStr(qint64 value) {
    return QString::number(value);
}

qint64 ORMStrToInt(const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok) throw ORMException(-1, FormatMessage(msg::ConversionError, text));
    return v;
}

QString FieldTypeToString(TFieldTypes type) {
    switch (type) {
        case ftString:
            return QStringLiteral("String");
        case ftText:
            return QStringLiteral("Text");
        case ftInteger:
            return QStringLiteral("Integer");
        case ftBoolean:
            return QStringLiteral("Boolean");
        case ftDateTime:
            return QStringLiteral("Date");
        case ftFloat:
            return QStringLiteral("Float");
        case ftBlob:
            return QStringLiteral("Blob");
        default:
            return QString();
    }
}

TFieldTypes StringToFieldType(const QString& word) {
    for (int t = ftString; t <= ftBlob; ++t) {
        if (SameText(word, FieldTypeToString(static_cast<TFieldTypes>(t)))) {
            return static_cast<TFieldTypes>(t);
        }
    }
    return ftUnknown;
}

QString FieldTypeToDBType(TFieldTypes type, int size) {
    switch (type) {
        case ftString:
            return QStringLiteral("NVARCHAR(%1)").arg(size);
        case ftText:
            return QStringLiteral("TEXT");
        case ftInteger:
            return QStringLiteral("INT");
        case ftBoolean:
            return QStringLiteral("BOOLEAN");
        case ftDateTime:
            return QStringLiteral("TIMESTAMP");
        case ftFloat:
            return QStringLiteral("FLOAT");
        case ftBlob:
            return QStringLiteral("BLOB");
        default:
            StoreError(QString::fromUtf8(msg::UnknownType));
    }
}

TFieldTypes DBTypeToFieldType(const QString& baseTypeName) {
    static const struct {
        const char* name;
        TFieldTypes type;
    } kTypes[] = {{"NVARCHAR", ftString}, {"INT", ftInteger}, {"TIMESTAMP", ftDateTime}, {"FLOAT", ftFloat},
                  {"BOOLEAN", ftBoolean}, {"BLOB", ftBlob},   {"TEXT", ftText}};
    for (const auto& t : kTypes) {
        if (SameText(baseTypeName, QLatin1String(t.name))) return t.type;
    }
    return ftUnknown;
}

QString ORMLocalDateTimeToStr(TDateTime value) {
    qint64 jd = 0;
    int ms = 0;
    SplitDays(value, jd, ms);
    QString text = QDate::fromJulianDay(jd).toString(QStringLiteral("dd.MM.yyyy"));
    if (ms != 0)
        text += QLatin1Char(' ') + QTime::fromMSecsSinceStartOfDay(ms).toString(QStringLiteral("H:mm:ss"));
    return text;
}

QString ORMLocalFloatToStr(double value) {
    QString text = ORMFloatToStr(value);
    return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
}

QString NewRowID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString LatinUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    }
    return out;
}

bool SameText(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace vela::store
