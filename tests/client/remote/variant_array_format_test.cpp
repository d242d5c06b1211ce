// Tagged variant-array format: byte-exact vectors, writer choices, round trips, reader errors.
#include "VariantPrinter.h"
#include "client/remote/Cp1251.h"
#include "client/remote/VariantArrayFormat.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringConverter>

#include <limits>

namespace vela::remote {
namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the vectors below may use
// spaces to group fields.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

QByteArray Write(const TVariant& v) {
    return SerializeSA(v);
}

TVariant Read(const QByteArray& bytes) {
    return GetSA(bytes.constData(), bytes.size());
}

// Returns the thrown error's text, or a marker string when nothing was thrown, so a failed
// comparison shows what actually happened; the limits default to the reader's standard ones.
QString ReadError(const QByteArray& bytes, const TSALimits& limits = {}) {
    try {
        GetSA(bytes.constData(), bytes.size(), limits);
    } catch (const ESerializeError& e) {
        return e.Text();
    }
    return QStringLiteral("<no error>");
}

TEST(SATransfer, Cp1251AgreesWithTheConverterAndRoundTripsEveryByte) {
    ASSERT_TRUE(HaveCp1251());
    const QString sample = QStringLiteral("АБВГДЕЁЖЗИЙ абвгдеёжзий ЄєІіЇїЎў €№™«»—");
    QStringEncoder reference("windows-1251");
    // The code-page conversion is checked against Qt's own windows-1251 encoder on Cyrillic
    // letters and punctuation.
    EXPECT_EQ(EncodeCp1251(sample).value(), reference.encode(sample));
    // Every one of the 256 byte values is decoded and re-encoded. Getting all of them back proves
    // that each byte maps to a distinct character.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString decoded = DecodeCp1251(all.constData(), all.size()).value();
    EXPECT_EQ(decoded[0xC0], QChar(u'А'));
    EXPECT_EQ(decoded[0xB9], QChar(u'№'));
    EXPECT_EQ(EncodeCp1251(decoded).value(), all);
    // A character outside the code page and a lone surrogate both yield an empty optional rather
    // than a substituted byte.
    EXPECT_FALSE(EncodeCp1251(QStringLiteral("ü")));
    EXPECT_FALSE(EncodeCp1251(QString(QChar(0xD800))));
}

// One writer case: a name for failure messages, the value, and the expected bytes as hex.
struct TVector {
    const char* name;
    TVariant value;
    const char* hex;
};

// Writer's tag choice and the data layout of every tag.
TEST(SATransfer, ScalarsAreWrittenByteForByte) {
    const TVector vectors[] = {
        {"int 127 -> tag 2", TVariant(127), "027f"},
        {"int 128 -> tag 3", TVariant(128), "038000"},
        {"int 70000 -> tag 4", TVariant(70000), "0470110100"},
        {"int 5e9 -> tag 19", TVariant(int64_t(5000000000)), "1300f2052a01000000"},
        {"int -128", TVariant(-128), "0280"},
        {"int -129", TVariant(-129), "037fff"},
        {"int 32767", TVariant(32767), "03ff7f"},
        {"int 32768", TVariant(32768), "0400800000"},
        {"int -2^31", TVariant(std::numeric_limits<int32_t>::min()), "0400000080"},
        {"int64 small -> tag 2", TVariant::Int64(5), "0205"},
        {"int64 2^31 -> tag 19", TVariant::Int64(2147483648LL), "130000008000000000"},
        {"uint8 200 -> tag 3", TVariant::UInt8(200), "03c800"},
        {"uint32 max -> tag 19", TVariant::UInt32(4294967295u), "13ffffffff00000000"},
        {"uint64 -> text", TVariant::UInt64(18446744073709551615ull),
         "06143138343436373434303733373039353531363135"},
        {"empty", TVariant(), "0d"},
        {"null", TVariant::Null(), "00"},
        {"true", TVariant(true), "09"},
        {"false", TVariant(false), "08"},
        {"double 1.0 -> extended", TVariant(1.0), "05 0000000000000080 ff3f"},
        {"double -2.5", TVariant(-2.5), "0500000000000000a000c0"},
        {"single 1.0", TVariant::Single(1.0f), "0f0000803f"},
        {"currency 1.5", TVariant::Currency(15000), "10983a000000000000"},
        {"date 2.5 (1 Jan 1900 noon)", TVariant::Date(2.5), "11 0000000000000440"},
        {"wide text", TVariant::WideString(QStringLiteral("Яa")), "12020000002f046100"},
        {"8-bit text in cp1251", TVariant(QStringLiteral("Привет")), "0606cff0e8e2e5f2"},
        {"empty text", TVariant(QString()), "0600"},
        {"byte array", TVariant::Bytes(QByteArray("ab")), "0a0200020161 62"},
        {"byte array from 5", TVariant::Bytes(QByteArray("x"), 5), "0a0205020578"},
    };
    for (const auto& v : vectors) {
        QByteArray expected = Hex(v.hex);
        // Both sides are compared as hex, so a mismatch prints readable bytes.
        EXPECT_EQ(Write(v.value).toHex(), expected.toHex()) << v.name;
    }
}

TEST(SATransfer, TextOf255BytesIsShortAnd256IsLong) {
    const QByteArray t255 = Write(TVariant(QString(255, u'z')));
    // The short text form is a one-byte header plus a one-byte length, so 255 is its largest
    // length. At 256 the writer switches to a header with a four-byte length, five bytes in all.
    ASSERT_EQ(t255.size(), 2 + 255);
    EXPECT_EQ(t255.left(2).toHex(), "06ff");
    const QByteArray t256 = Write(TVariant(QString(256, u'z')));
    ASSERT_EQ(t256.size(), 5 + 256);
    EXPECT_EQ(t256.left(5).toHex(), "0c00010000");
    EXPECT_EQ(Read(t256), TVariant(QString(256, u'z')));
    // The limit counts bytes of the code page, which are characters here: 255 Cyrillic letters fit.
    EXPECT_EQ(Write(TVariant(QString(255, u'ж'))).left(2).toHex(), "06ff");
}

TEST(SATransfer, ShowNewsCommandIsByteExact) {
    const TVariant command = TVariant::Array({TVariant("show_news"), TVariant("")});
    const QByteArray payload = Write(command);
    EXPECT_EQ(payload.toHex(), QByteArray("0102010200020102000200"
                                          "0609") +
                                   QByteArray("show_news").toHex() + "0600");
    EXPECT_EQ(Read(payload), command);
}

TEST(SATransfer, TwoDimensionalArrayIsWrittenRowByRow) {
    // Bounds holds one (low, high) pair per dimension, here 1..2 by 0..2. Items go in with the
    // last index changing fastest, giving 10, 11, 12, then 20, 21, 22.
    TVarArray array;
    array.Bounds = {{1, 2}, {0, 2}};
    for (int i = 1; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j)
            array.Items.push_back(TVariant::Int8(int8_t(i * 10 + j)));
    const TVariant value = TVariant::FromArray(array);
    EXPECT_EQ(Write(value).toHex(), QByteArray("01 0202 0201 0202 0200 0202"
                                               "020a 020b 020c 0214 0215 0216")
                                        .replace(' ', ""));
    const TVariant back = Read(Write(value));
    EXPECT_EQ(back, value);
    // The bounds must survive a round trip, not only the items.
    EXPECT_EQ(back.AsArray().Bounds, array.Bounds);
}

TEST(SATransfer, MixedKindsSurviveARoundTrip) {
    TVarArray matrix;
    // A two-by-one matrix whose second dimension has a negative bound; its two items match 2 x 1.
    matrix.Bounds = {{0, 1}, {-1, -1}};
    matrix.Items = {TVariant("a"), TVariant::Null()};
    // Covers every kind, including byte data with a low bound of -1, a nested array with a low
    // bound of 3, and an empty array.
    const TVariant value = TVariant::Array({
        TVariant::Int32(70000),
        TVariant::Int8(42),
        TVariant::WideString(QStringLiteral("Широкий текст ✓")),
        TVariant(true),
        TVariant::Null(),
        TVariant(),
        TVariant::Int16(-300),
        TVariant::Int64(-5000000000LL),
        TVariant(3.141592653589793),
        TVariant::Single(0.25f),
        TVariant::Currency(-12345678),
        TVariant::Date(45000.75),
        TVariant(QStringLiteral("Команда выполнена")),
        TVariant::Bytes(QByteArray("\x00\xff\x10", 3), -1),
        TVariant::Array({TVariant::Int8(1), TVariant::Array({TVariant(false)})}, 3),
        TVariant::FromArray(matrix),
        TVariant::Array(std::vector<TVariant>{}),
    });
    const TVariant back = Read(Write(value));
    EXPECT_EQ(back, value);
    // Wide and 8-bit text must stay distinct after reading, and so must the empty and null kinds.
    EXPECT_EQ(back.Item(2).Type(), TVarType::vtWideString);
    EXPECT_EQ(back.Item(12).Type(), TVarType::vtString);
    EXPECT_EQ(back.Item(5).Type(), TVarType::vtEmpty);
    EXPECT_EQ(back.Item(4).Type(), TVarType::vtNull);
}

TEST(SATransfer, ReaderKeepsTheKindOfTheTag) {
    // Integers come back with the width of their tag, whatever kind was written.
    EXPECT_EQ(Read(Hex("027f")).Type(), TVarType::vtInt8);
    EXPECT_EQ(Read(Hex("038000")).Type(), TVarType::vtInt16);
    EXPECT_EQ(Read(Hex("1305000000000000 00")).Type(), TVarType::vtInt64);
    // A long-text tag with a short text and a bound written with an 8-byte integer are read as given.
    EXPECT_EQ(Read(Hex("0c0200000068 69")), TVariant("hi"));
    EXPECT_EQ(Read(Hex("01 0201 000000000000000000 0200 0200 0200 09")), TVariant::Array({TVariant(true)}));
}

TEST(SATransfer, WriterRefusesWhatTheFormatCannotHold) {
    TVarArray cube;
    cube.Bounds = {{0, 0}, {0, 0}, {0, 0}};
    cube.Items = {TVariant(1)};
    TVarBytes flat;
    flat.Bounds = {{0, 0}, {0, 0}};
    flat.Data = "x";
    // A dimension count the format cannot hold gives a specific error. Text outside the code page
    // gives the format error, even when it follows items that were already written.
    const std::pair<TVariant, QString> cases[] = {
        {TVariant::FromArray(cube), SAArrayDimsError},
        {TVariant::FromBytes(flat), SAByteArrayDimsError},
        {TVariant(QStringLiteral("漢字")), SAFormatError},
        {TVariant::Array({TVariant(1), TVariant(QStringLiteral("€ ok")), TVariant(QStringLiteral("😀"))}),
         SAFormatError},
    };
    for (const auto& [value, text] : cases) {
        try {
            Write(value);
            ADD_FAILURE() << "no error for " << text.toStdString();
        } catch (const ESerializeError& e) {
            EXPECT_EQ(e.Text(), text);
        }
    }
}

TEST(SATransfer, UnreadablePayloadsGiveTheFormatError) {
    const struct {
        const char* name;
        const char* hex;
    } cases[] = {
        {"tag 7", "07"},
        {"tag 11", "0b"},
        {"tag 14", "0e"},
        {"tag 20", "14"},
        {"tag 255", "ff"},
        {"nothing at all", ""},
        {"unknown tag inside an array", "01020102000200020002000e"},
        {"three dimensions", "0102030200020002000200"},
        {"zero dimensions", "0102000200020002000200"},
        {"billion elements in 3 bytes", "010201020004ffc99a3b02000200 000000"},
        {"2-d count overflow", "0102020200 04ffffff7f 0200 04ffffff7f 000000"},
        {"high below low - 1", "010201020a02000200020000"},
        {"bound beyond 32 bits", "01 0201 130000000001000000 0200 0200 0200"},
        {"byte array longer than the data", "0a0200020a6162"},
        {"negative long text", "0cffffffff"},
        {"long text longer than the data", "0c10000000616263"},
        {"wide text longer than the data", "12ffffff7f6100"},
        {"short text cut", "060561"},
        {"extended cut", "050000"},
    };
    // Every kind of damage, from an unknown tag to lengths and counts that exceed the data, is
    // reported as the same single format error.
    for (const auto& c : cases)
        EXPECT_EQ(ReadError(Hex(c.hex)), SAFormatError) << c.name;
}

// Every proper prefix, from empty to one byte short, must fail rather than return a partial value.
TEST(SATransfer, EveryTruncationOfAValidPayloadIsAnError) {
    const QByteArray full =
        Write(TVariant::Array({TVariant(70000), TVariant(QStringLiteral("текст")), TVariant::WideString("w"),
                               TVariant(2.0), TVariant::Bytes("xyz"), TVariant::Currency(1)}));
    ASSERT_NO_THROW(Read(full));
    for (int cut = 0; cut < full.size(); ++cut)
        EXPECT_EQ(ReadError(full.left(cut)), SAFormatError) << cut;
}

TEST(SATransfer, NestingAndValueCountAreBounded) {
    // Builds depth one-element arrays, each wrapping the next, around a final null.
    auto nested = [](int depth) {
        QByteArray bytes;
        for (int i = 0; i < depth; ++i)
            bytes += Hex("0102010200020002000200");  // [x] around the next
        bytes += Hex("00");
        return bytes;
    };
    // Exactly MaxDepth levels are accepted, one more is rejected, and a very deep input is also
    // rejected with the same error.
    EXPECT_NO_THROW(Read(nested(TSALimits{}.MaxDepth)));
    EXPECT_EQ(ReadError(nested(TSALimits{}.MaxDepth + 1)), SAFormatError);
    EXPECT_EQ(ReadError(nested(100000)), SAFormatError);

    TSALimits few;
    few.MaxValues = 3;
    // With MaxValues 3 this payload is accepted. The length passed in must equal the byte count of
    // the hex. The next payload has to exceed the limit.
    EXPECT_NO_THROW(GetSA(Hex("010201020002010200020000 00").constData(), 13, few));  // array + 2 nulls
    EXPECT_EQ(ReadError(Hex("010201020002020200020000 000000"), few), SAFormatError);
}

TEST(SATransfer, StreamBufferOperations) {
    TSerializeStream s;
    s.Write("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 6);
    // SetPosition clamps to 0..Size: -5 becomes 0 and 100 becomes 6.
    s.SetPosition(-5);
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(100);
    EXPECT_EQ(s.Position(), 6);
    s.SetPosition(2);
    s.Write("XY", 2);  // overwrites in place
    EXPECT_EQ(s.ToByteArray(), QByteArray("abXYef"));
    char buf[10] = {};
    s.SetPosition(4);
    EXPECT_EQ(s.Read(buf, 10), 2);  // a short read is not an error
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("ef"));
    // Shrinking the stream also pulls the position, which was 6 after the read, back to the new
    // size of 3.
    s.SetSize(3);
    EXPECT_EQ(s.ToByteArray(), QByteArray("abX"));
    EXPECT_EQ(s.Position(), 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);

    const TVariant value = TVariant::Array({TVariant("file"), TVariant::Int8(7)});
    s.WriteArray(value);
    test::ScratchDir dir("satransfer");
    const QString file = QString::fromStdString((dir.path() / "sa.bin").string());
    s.SaveToFile(file);
    TSerializeStream loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.ToByteArray(), s.ToByteArray());
    loaded.SetPosition(loaded.Size());
    loaded.Write("\x09", 1);  // trailing bytes are not part of the value
    // ReadArray starts from the beginning even though the position was at the end, and leaves the
    // position just after the value, one byte before the appended byte.
    EXPECT_EQ(loaded.ReadArray(), value);
    EXPECT_EQ(loaded.Position(), loaded.Size() - 1);
}

}  // namespace
}  // namespace vela::remote
