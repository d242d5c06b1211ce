// orm_Where: condition and sort-key constructors and the condition text form.
#include "client/store/orm_Where.h"

namespace vela::store {

namespace {

const char* const kOperators[] = {"=", "<>", "<", "<=", ">", ">="};

// Picks the member of Value that ValueType marks and renders it in the store's text form. Text
// columns and any unlisted type, ftUnknown included, pass Str through unchanged.
QString ValueToText(const TORMWhereItem& item) {
    switch (item.ValueType) {
        case ftString:
        case ftText:
            return item.Value.Str;
        case ftInteger:
            return ORMIntToStr(item.Value.Int);
        case ftBoolean:
            return ORMBoolToStr(item.Value.Bool);
        case ftDateTime:
            return ORMDateTimeToStr(item.Value.Date);
        case ftFloat:
            return ORMFloatToStr(item.Value.Flt);
        case ftBlob:
            return ORMBlobToStr(item.Value.Blob);
        default:
            return item.Value.Str;
    }
}

// The inverse of ValueToText: parses the text into the member that type selects. The ORMStrTo
// functions raise on malformed text, so one bad value, such as "12a" for ftInteger, makes the
// whole FromStr fail.
void TextToValue(const QString& text, TFieldTypes type, TValueData& value) {
    switch (type) {
        case ftInteger:
            value.Int = ORMStrToInt(text);
            break;
        case ftBoolean:
            value.Bool = ORMStrToBool(text);
            break;
        case ftDateTime:
            value.Date = ORMStrToDays(text);
            break;
        case ftFloat:
            value.Flt = ORMStrToFloat(text);
            break;
        case ftBlob:
            value.Blob = ORMStrToBlob(text);
            break;
        default:
            value.Str = text;
            break;
    }
}

// An entry is quoted when it holds a comma, a double quote or any character up to space (blanks
// and control characters), since SplitEntries would otherwise cut it there. An empty entry needs
// no quotes and is written as nothing between two commas.
bool NeedsQuotes(const QString& entry) {
    for (QChar c : entry) {
        if (c.unicode() <= ' ' || c == QLatin1Char('"') || c == QLatin1Char(',')) return true;
    }
    return false;
}

QString QuoteEntry(const QString& entry) {
    if (!NeedsQuotes(entry)) return entry;
    QString inner = entry;
    // Each inner quote is doubled, so a"b is written as "a""b".
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Every control character counts as a blank, NUL too: an unquoted entry ends at the first of
// them, so a character that neither belongs to an entry nor separates one cannot stall the split.
bool IsBlank(QChar c) {
    return c.unicode() <= ' ';
}

// Comma/blank separated entries with double-quoted entries; the inverse of QuoteEntry joins.
QStringList SplitEntries(const QString& text) {
    QStringList out;
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p < n && IsBlank(text[p]))
        ++p;
    while (p < n) {
        QString entry;
        // A quoted entry runs to its closing quote and may hold commas and blanks. An unterminated
        // quote takes the rest of the text.
        if (text[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text[p] == QLatin1Char('"')) {
                    // Two quotes in a row inside a quoted entry stand for one literal quote. This
                    // is how QuoteEntry's doubling is undone.
                    if (p + 1 < n && text[p + 1] == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                entry += text[p++];
            }
        } else {
            // An unquoted entry ends at the first blank or comma. Right after a comma it may be
            // empty, so "AND,,=" still yields an empty second entry.
            const qsizetype start = p;
            while (p < n && text[p].unicode() > ' ' && text[p] != QLatin1Char(','))
                ++p;
            entry = text.mid(start, p - start);
        }
        out << entry;
        while (p < n && IsBlank(text[p]))
            ++p;
        // Entries may be separated by a comma or by blanks alone. A comma as the very last
        // character adds one empty entry, so "a," gives "a" and "". Without that step the loop
        // would end and the trailing empty value would be lost.
        if (p < n && text[p] == QLatin1Char(',')) {
            if (p + 1 == n) out << QString();
            ++p;
            while (p < n && IsBlank(text[p]))
                ++p;
        }
    }
    return out;
}

}  // namespace

// An ordinal outside 0..5 is written as "=".
QString CompareOptionToStr(TORMCompareOption option) {
    const int i = static_cast<int>(option);
    return QLatin1String(i >= 0 && i <= 5 ? kOperators[i] : kOperators[0]);
}

// The match is exact and case-sensitive. Unknown operator text quietly becomes coEqual and raises
// nothing.
TORMCompareOption StrToCompareOption(const QString& text) {
    for (int i = 0; i <= 5; ++i) {
        if (text == QLatin1String(kOperators[i])) return static_cast<TORMCompareOption>(i);
    }
    return coEqual;
}

void TORMWhereItems::Clear() {
    Items.clear();
    Operand.clear();
}

// For example, Operand "AND" with one string item Name = "a b" gives AND,Name,=,String,"a b".
QString TORMWhereItems::ToStr() const {
    QStringList entries;
    entries << QuoteEntry(Operand);
    for (const auto& item : Items) {
        entries << QuoteEntry(item.FieldName) << QuoteEntry(CompareOptionToStr(item.CompareOption))
                << QuoteEntry(FieldTypeToString(item.ValueType)) << QuoteEntry(ValueToText(item));
    }
    return entries.join(QLatin1Char(','));
}

void TORMWhereItems::FromStr(const QString& text) {
    const QStringList entries = SplitEntries(text);
    // The operand must be followed by whole groups of four (field, operator, type, value), so 5, 9
    // or 13 entries pass. Counts such as 1, 4 or 6 are rejected.
    if (entries.size() <= 4 || (entries.size() - 1) % 4 != 0)
        StoreError(QString::fromUtf8(msg::BadCondition));
    // The operand is spliced into SQL by Open: only the two logical joins are accepted.
    if (!SameText(entries[0], QLatin1String("AND")) && !SameText(entries[0], QLatin1String("OR"))) {
        StoreError(QString::fromUtf8(msg::BadCondition));
    }
    std::vector<TORMWhereItem> items;
    // Items are built into a local vector and assigned only at the end. A conversion error part
    // way through therefore leaves Operand and Items as they were.
    for (qsizetype i = 1; i + 3 < entries.size(); i += 4) {
        TORMWhereItem item;
        item.FieldName = entries[i];
        item.CompareOption = StrToCompareOption(entries[i + 1]);
        item.ValueType = StringToFieldType(entries[i + 2]);
        TextToValue(entries[i + 3], item.ValueType, item.Value);
        items.push_back(std::move(item));
    }
    Operand = entries[0];
    Items = std::move(items);
}

TORMWhereItem Compare(const QString& field, TORMCompareOption option, const QString& value) {
    // The braces fill FieldName, CompareOption, Value and ValueType in declaration order. Value
    // starts empty and only the member named by ValueType is set.
    TORMWhereItem item{field, option, {}, ftString};
    item.Value.Str = value;
    return item;
}

// Without this overload a string literal would bind to the bool overload: a pointer-to-bool
// standard conversion beats the user-defined conversion to QString.
TORMWhereItem Compare(const QString& field, TORMCompareOption option, const char* value) {
    return Compare(field, option, QString::fromUtf8(value));
}

TORMWhereItem Compare(const QString& field, TORMCompareOption option, qint64 value) {
    TORMWhereItem item{field, option, {}, ftInteger};
    item.Value.Int = value;
    return item;
}

// Without this overload a plain int argument would be ambiguous between qint64 and bool, since
// both need a conversion of equal rank.
TORMWhereItem Compare(const QString& field, TORMCompareOption option, int value) {
    return Compare(field, option, static_cast<qint64>(value));
}

TORMWhereItem Compare(const QString& field, TORMCompareOption option, bool value) {
    TORMWhereItem item{field, option, {}, ftBoolean};
    item.Value.Bool = value;
    return item;
}

// The operand is always "AND", one of the two joins FromStr accepts.
TORMWhereItems UnionAND(std::vector<TORMWhereItem> items) {
    TORMWhereItems out;
    out.Items = std::move(items);
    out.Operand = QStringLiteral("AND");
    return out;
}

TORMOrderByItem OrderBy(const QString& field, TORMOrderBySortDirection direction) {
    return TORMOrderByItem{field, direction};
}

TORMOrderByItems UnionOrderBy(std::vector<TORMOrderByItem> items) {
    TORMOrderByItems out;
    out.Items = std::move(items);
    return out;
}

}  // namespace vela::store
