// Text forms of values, type words, field-definition texts and the condition text form.
#include "StoreErrorText.h"
#include "client/store/orm_Attributes.h"
#include "client/store/orm_Where.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>
#include <cstdlib>
#include <ctime>

using namespace vela::store;
using storetest::ErrorOf;

namespace {

// Sets the process time zone for one test and restores it afterwards.
class ZoneGuard {
public:
    // Records whether TZ was set and its text, so the destructor can tell "was unset" from any
    // saved value; tzset makes the C library re-read TZ at once, so the next local-time conversion
    // uses the test's zone.
    explicit ZoneGuard(const char* zone) {
        // The comma operator keeps both assignments under the if, so had_ stays false when TZ was
        // absent.
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the process zone back so a later test does not run in this test's zone.
    ~ZoneGuard() {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            // With no saved TZ the variable is removed rather than set to a value, which returns
            // the process to its default zone.
            unsetenv("TZ");
        }
        // Without this second tzset the C library would keep the test's zone until something else
        // re-read TZ.
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace

// Only the exact words are accepted: lower case, upper case, English, empty text and a trailing
// blank all fail with the conversion error that quotes the input in brackets.
TEST(StoreValues, BooleansAreTheExactRussianWords) {
    EXPECT_EQ(ORMBoolToStr(true), QStringLiteral("Да"));
    EXPECT_EQ(ORMBoolToStr(false), QStringLiteral("Нет"));
    EXPECT_TRUE(ORMStrToBool(QStringLiteral("Да")));
    EXPECT_FALSE(ORMStrToBool(QStringLiteral("Нет")));
    for (const char* bad : {"да", "ДА", "нет", "True", "", "Да "}) {
        // The << bad names the failing entry in the test report.
        EXPECT_EQ(ErrorOf([&] { ORMStrToBool(QString::fromUtf8(bad)); }),
                  QStringLiteral("Ошибка при преобразовании типа. [") + QString::fromUtf8(bad) + "]")
            << bad;
    }
}

// The text is the value's wall-clock time with milliseconds, followed by the offset of the process
// zone at that moment, not an offset carried by the value.
TEST(StoreValues, DateIsWrittenWithMillisecondsAndTheCurrentZoneOffset) {
    const QDateTime value(QDate(2015, 8, 12), QTime(8, 20, 24, 7));
    {
        ZoneGuard zone("UTC0");
        EXPECT_EQ(ORMDateTimeToStr(value), QStringLiteral("2015-08-12T08:20:24.007+00:00"));
    }
    {
        // POSIX TZ counts hours west of UTC, so "3:30" in the variable gives the negative offset
        // in the text.
        ZoneGuard zone("XYZ3:30");  // UTC-03:30
        EXPECT_EQ(ORMDateTimeToStr(value), QStringLiteral("2015-08-12T08:20:24.007-03:30"));
    }
    {
        ZoneGuard zone("MSK-3");  // UTC+03:00
        const QString text = ORMDateTimeToStr(value);
        EXPECT_EQ(text, QStringLiteral("2015-08-12T08:20:24.007+03:00"));
        // 29 characters: 10 for the date, 1 for T, 12 for the time with milliseconds and 6 for the
        // offset.
        EXPECT_EQ(text.size(), 29);
    }
}

// The fields are taken from fixed positions: the -11:00 offset changes nothing, and under MSK-3
// the same wall time comes back.
TEST(StoreValues, DateTextIsReadByPositionAndTheOffsetIsNotApplied) {
    ZoneGuard zone("MSK-3");
    EXPECT_EQ(ORMStrToDateTime(QStringLiteral("2015-08-12T08:20:24.123-11:00")),
              QDateTime(QDate(2015, 8, 12), QTime(8, 20, 24, 123)));
    // An hour above 23 is taken as midnight of the same day.
    EXPECT_EQ(ORMStrToDateTime(QStringLiteral("2015-08-12T25:00:00.000+03:00")),
              QDateTime(QDate(2015, 8, 12), QTime(0, 0)));
    // Refused in turn: no milliseconds (too short), a three-digit offset minute (too long), a
    // letter in the month, month 13, and empty text.
    for (const char* bad : {"2015-08-12T08:20:24+03:00", "2015-08-12T08:20:24.000+03:000",
                            "2015-0a-12T08:20:24.000+03:00", "2015-13-12T08:20:24.000+03:00", ""}) {
        EXPECT_EQ(
            ErrorOf([&] { ORMStrToDateTime(QString::fromLatin1(bad)); }),
            QStringLiteral("Неверный формат строки представления даты. [") + QString::fromLatin1(bad) + "]")
            << bad;
    }
    // Writing and reading back gives the same value to the millisecond.
    const QDateTime now(QDate(2026, 12, 13), QTime(1, 2, 3, 456));
    // The round trip holds because the writer only appends the zone and the reader ignores it.
    EXPECT_EQ(ORMStrToDateTime(ORMDateTimeToStr(now)), now);
}

// Up to 15 significant digits with '.' as the point; the exponent has no plus sign or leading
// zeros, and 0.00001 stays plain while 0.000001 becomes 1E-6.
TEST(StoreValues, FloatsUseFifteenDigitsDotAndENotation) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1234.5, "1234.5"},
        {0.000001, "1E-6"},
        {0.00001, "0.00001"},
        {-2.5, "-2.5"},
        {0, "0"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {100, "100"},
        {-0.000123, "-0.000123"},
        {2.5e-10, "2.5E-10"},
    };
    // 1234567890123456 has 16 digits, so it rounds to 15 significant ones: 1.23456789012346E15;
    // 1/3 gives fifteen threes.
    for (const auto& c : cases) {
        EXPECT_EQ(ORMFloatToStr(c.value), QLatin1String(c.text)) << c.text;
        // Reading is compared with std::stod of the same text, so the E form must be read back
        // too.
        EXPECT_DOUBLE_EQ(ORMStrToFloat(QLatin1String(c.text)), std::stod(c.text)) << c.text;
    }
}

// 100 bytes make 136 Base64 characters (ceil(100/3)*4), which split into a 76-character line and a
// 60-character line.
TEST(StoreValues, BlobsAreBase64InLinesOf76) {
    QByteArray bytes;
    // i * 7 runs past 127; the cast wraps it, so the bytes cover high values as well.
    for (int i = 0; i < 100; ++i)
        bytes.append(static_cast<char>(i * 7));
    const QString text = ORMBlobToStr(bytes);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 76);
    EXPECT_EQ(lines.join(QString()), QString::fromLatin1(bytes.toBase64()));
    // The reader takes both CRLF and bare LF line breaks.
    EXPECT_EQ(ORMStrToBlob(text), bytes);
    EXPECT_EQ(ORMStrToBlob(lines.join(QStringLiteral("\n"))), bytes);
    EXPECT_TRUE(ORMBlobToStr(QByteArray()).isEmpty());
}

// Each type's word, its SQL column type for size 36 and the base type name the database reports.
TEST(StoreValues, TypeWordsAndSQLTypes) {
    const struct {
        TFieldTypes type;
        const char* word;
        const char* sql;
        const char* base;
    } cases[] = {
        {ftString, "String", "NVARCHAR(36)", "nvarchar"},
        {ftText, "Text", "TEXT", "Text"},
        {ftInteger, "Integer", "INT", "int"},
        {ftBoolean, "Boolean", "BOOLEAN", "BOOLEAN"},
        {ftDateTime, "Date", "TIMESTAMP", "timestamp"},
        {ftFloat, "Float", "FLOAT", "Float"},
        {ftBlob, "Blob", "BLOB", "blob"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldTypeToString(c.type), QLatin1String(c.word));
        // The word is given in upper case, so reading a type word ignores letter case.
        EXPECT_EQ(StringToFieldType(QLatin1String(c.word).toString().toUpper()), c.type);
        EXPECT_EQ(FieldTypeToDBType(c.type, 36), QLatin1String(c.sql));
        EXPECT_EQ(DBTypeToFieldType(QLatin1String(c.base)), c.type);
    }
    // The word for ftDateTime is "Date", so "DateTime" is unknown; of the varchar names only
    // "nvarchar" maps to a type.
    EXPECT_EQ(StringToFieldType(QStringLiteral("DateTime")), ftUnknown);
    EXPECT_EQ(DBTypeToFieldType(QStringLiteral("VARCHAR")), ftUnknown);
    // ftUnknown has no SQL type; the error is a plain one, not the store's own.
    try {
        FieldTypeToDBType(ftUnknown, 0);
        // Reached only when no exception was thrown.
        FAIL();
    } catch (const ORMException&) {
        FAIL() << "expected a plain error";
    } catch (const EStoreError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Неизвестный тип (Unknown)"));
    }
}

// Dot-separated: property, field, type with a size in brackets, index, old field names, default
// value, object IID and the encrypt flag.
TEST(StoreValues, FieldDefinitionText) {
    TFieldDef id;
    id.PropName = "ID";
    id.FieldName = "S_ID";
    id.FieldType = ftString;
    id.Size = 36;
    id.IndexName = "Users_ID";
    id.DefValue = "NEWID";
    id.Header = "Идентификатор";  // not part of the text
    // Only the string type shows its size; Header takes no part.
    EXPECT_EQ(id.toString(), QStringLiteral("ID.S_ID.String(36).Users_ID..NEWID..0"));
    TFieldDef flag;
    flag.PropName = "Active";
    flag.FieldName = "Active";
    flag.FieldType = ftBoolean;
    flag.Size = 5;
    flag.OldFieldNames = "IsActive";
    flag.ObjectIID = "{X}";
    flag.Encrypt = true;
    // Size 5 is left out for Boolean, and Encrypt true is written -1 (false is 0).
    EXPECT_EQ(flag.toString(), QStringLiteral("Active.Active.Boolean..IsActive..{X}.-1"));
}

// The operand, then four entries per condition: field name, operator sign, type word and value
// text.
TEST(StoreConditions, TextFormOfTheDocumentedExample) {
    const TORMWhereItems items =
        UnionAND({Compare("S_ID", coEqual, "x"), Compare("S_Deleted", coEqual, false)});
    EXPECT_EQ(items.ToStr(), QStringLiteral("AND,S_ID,=,String,x,S_Deleted,=,Boolean,Нет"));
}

TEST(StoreConditions, RoundTripQuotesSpecialEntries) {
    TORMWhereItems items =
        UnionAND({Compare("Login", coNotEqual, "a \"b\", c"), Compare("Num", coGreatEqual, qint64(-42)),
                  Compare("Name", coLess, ""), Compare("Flag", coEqual, true)});
    const QString text = items.ToStr();
    // A value holding a quote or a comma is wrapped in quotes with inner quotes doubled; an empty
    // value is nothing between two commas.
    EXPECT_EQ(text, QStringLiteral("AND,Login,<>,String,\"a \"\"b\"\", c\",Num,>=,Integer,-42,Name,<,String,,"
                                   "Flag,=,Boolean,Да"));
    TORMWhereItems back;
    back.FromStr(text);
    EXPECT_EQ(back.Operand, QStringLiteral("AND"));
    ASSERT_EQ(back.Count(), 4);
    EXPECT_EQ(back.Items[0].Value.Str, QStringLiteral("a \"b\", c"));
    EXPECT_EQ(back.Items[0].CompareOption, coNotEqual);
    EXPECT_EQ(back.Items[1].ValueType, ftInteger);
    EXPECT_EQ(back.Items[1].Value.Int, -42);
    EXPECT_EQ(back.Items[2].Value.Str, QString());
    EXPECT_TRUE(back.Items[3].Value.Bool);
    // Writing what was read gives back the same text.
    EXPECT_EQ(back.ToStr(), text);
}

TEST(StoreConditions, FromStrRulesAndRefusals) {
    TORMWhereItems items;
    // Outside quotes a blank separates entries too; an unknown operator reads as "=".
    items.FromStr(QStringLiteral("AND, Login like String x"));
    ASSERT_EQ(items.Count(), 1);
    EXPECT_EQ(items.Items[0].CompareOption, coEqual);
    EXPECT_EQ(items.Items[0].Value.Str, QStringLiteral("x"));
    // An unknown type word keeps the value as text.
    items.FromStr(QStringLiteral("AND,Login,=,Money,12"));
    EXPECT_EQ(items.Items[0].ValueType, ftUnknown);
    EXPECT_EQ(items.Items[0].Value.Str, QStringLiteral("12"));

    const QString malformed = QStringLiteral("Неверно указано условие в запросе");
    // Refused: no entries, the operand alone, a condition short of its value, an entry left over,
    // entries that do not fit, and an operand that is neither AND nor OR.
    for (const char* bad : {"", "AND", "AND,Login,=,String", "AND,Login,=,String,x,Extra",
                            "1=1) OR (1,Login,=,String,x", "\"AND OR\",Login,=,String,x"}) {
        EXPECT_EQ(ErrorOf([&] { items.FromStr(QString::fromUtf8(bad)); }), malformed) << bad;
    }
    // A bad Boolean value is reported with the conversion error, not the malformed-condition
    // error.
    EXPECT_EQ(ErrorOf([&] { items.FromStr(QStringLiteral("AND,Flag,=,Boolean,да")); }),
              QStringLiteral("Ошибка при преобразовании типа. [да]"));
    // The operand is accepted in lower case and kept as written.
    items.FromStr(QStringLiteral("or,A,=,String,1,B,=,String,2"));
    EXPECT_EQ(items.Operand, QStringLiteral("or"));
}

// The text of a literal with every byte up to its end, NULs included.
template <size_t N>
QString Bytes(const char (&bytes)[N]) {
    // N - 1 drops the literal's closing NUL, and the explicit length keeps any NUL inside the
    // text.
    return QString::fromUtf8(bytes, qsizetype(N - 1));
}

// Every control character, NUL included, separates entries outside quotes and is kept inside
// them; no text makes the splitter stop advancing.
TEST(StoreConditions, ControlCharactersAndNulSeparateOrStayQuoted) {
    // A trailing NUL, NULs as separators and control characters around the value all separate
    // entries; a NUL inside quotes is kept; all-NUL text and "x\0," are refused.
    const struct {
        QString condition;
        QString value;  // null: refused as malformed
    } rows[] = {
        {Bytes("AND,Login,=,String,x\0"), QStringLiteral("x")},
        {Bytes("AND\0Login\0=\0String\0x"), QStringLiteral("x")},
        {Bytes("AND,Login,=,String,\x01x\x1f"), QStringLiteral("x")},
        {Bytes("AND,Login,=,String,\"a\0b\""), Bytes("a\0b")},
        {Bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), QString()},
        {Bytes("AND,Login,=,String,x\0,"), QString()},
    };
    for (const auto& row : rows) {
        TORMWhereItems items;
        // isNull, not isEmpty, marks a refusal row, so an expected empty value could still be
        // listed.
        if (row.value.isNull()) {
            EXPECT_EQ(ErrorOf([&] { items.FromStr(row.condition); }),
                      QStringLiteral("Неверно указано условие в запросе"))
                << row.condition.toStdString();
            continue;
        }
        items.FromStr(row.condition);
        // ASSERT stops the row before Items[0] is read when the count is wrong.
        ASSERT_EQ(items.Count(), 1) << row.condition.toStdString();
        EXPECT_EQ(items.Items[0].FieldName, QStringLiteral("Login"));
        EXPECT_EQ(items.Items[0].Value.Str, row.value);
    }
    TORMWhereItems back;
    // A NUL written by ToStr survives the trip back through FromStr.
    back.FromStr(UnionAND({Compare("Login", coEqual, Bytes("a\0b"))}).ToStr());
    EXPECT_EQ(back.Items.at(0).Value.Str, Bytes("a\0b"));
}
