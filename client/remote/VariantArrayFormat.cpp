// VariantArrayFormat: writer and reader of the tagged variant format.
#include "client/remote/VariantArrayFormat.h"

#include "client/remote/Cp1251.h"
#include "client/remote/Extended80.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace vela::remote {

const QString SAFormatError = QStringLiteral("Ошибка в формате данных потока.");
const QString SAArrayDimsError = QStringLiteral("Допустимы массивы только с одним или двумя измерениями.");
const QString SAByteArrayDimsError = QStringLiteral("Байтовый массив может иметь только одно измерение.");

namespace {

// ---- writing ----

template <typename T>
void WriteLE(TSerializeStream& s, T value) {
    unsigned char bytes[sizeof(T)];
    using U = std::make_unsigned_t<T>;
    const U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    s.Write(bytes, sizeof(T));
}

void WriteTag(TSerializeStream& s, uint8_t tag) {
    s.Write(&tag, 1);
}

void WriteInteger(TSerializeStream& s, int64_t v) {
    if (v >= -128 && v <= 127) {
        WriteTag(s, satInt8);
        WriteLE<int8_t>(s, int8_t(v));
    } else if (v >= -32768 && v <= 32767) {
        WriteTag(s, satInt16);
        WriteLE<int16_t>(s, int16_t(v));
    } else if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
        WriteTag(s, satInt32);
        WriteLE<int32_t>(s, int32_t(v));
    } else {
        WriteTag(s, satInt64);
        WriteLE<int64_t>(s, v);
    }
}

void WriteAnsi(TSerializeStream& s, const QString& text) {
    const std::optional<QByteArray> bytes = EncodeCp1251(text);
    if (!bytes) throw ESerializeError(SAFormatError);
    if (bytes->size() < 256) {
        WriteTag(s, satShortString);
        WriteLE<uint8_t>(s, uint8_t(bytes->size()));
    } else {
        if (bytes->size() > std::numeric_limits<int32_t>::max()) throw ESerializeError(SAFormatError);
        WriteTag(s, satLongString);
        WriteLE<int32_t>(s, int32_t(bytes->size()));
    }
    s.Write(bytes->constData(), bytes->size());
}

void WriteValue(TSerializeStream& s, const TVariant& v) {
    switch (v.Type()) {
        case TVarType::vtEmpty:
            return WriteTag(s, satEmpty);
        case TVarType::vtNull:
            return WriteTag(s, satNull);
        case TVarType::vtBool:
            return WriteTag(s, v.AsBool() ? satTrue : satFalse);
        case TVarType::vtInt8:
        case TVarType::vtInt16:
        case TVarType::vtInt32:
        case TVarType::vtInt64:
        case TVarType::vtUInt8:
        case TVarType::vtUInt16:
        case TVarType::vtUInt32:
            return WriteInteger(s, v.AsInt64());
        case TVarType::vtUInt64:
            return WriteAnsi(s, v.ToText());
        case TVarType::vtSingle:
            WriteTag(s, satSingle);
            return WriteLE<uint32_t>(s, std::bit_cast<uint32_t>(v.AsSingle()));
        case TVarType::vtDouble: {
            WriteTag(s, satExtended);
            const TExtended80 ext = DoubleToExtended(v.AsDouble());
            return s.Write(ext.data(), int64_t(ext.size()));
        }
        case TVarType::vtCurrency:
            WriteTag(s, satCurrency);
            return WriteLE<int64_t>(s, v.AsCurrency());
        case TVarType::vtDate:
            WriteTag(s, satDate);
            return WriteLE<uint64_t>(s, std::bit_cast<uint64_t>(v.AsDouble()));
        case TVarType::vtString:
            return WriteAnsi(s, v.AsString());
        case TVarType::vtWideString: {
            const QString& text = v.AsString();
            WriteTag(s, satWideString);
            WriteLE<int32_t>(s, int32_t(text.size()));
            for (QChar c : text)
                WriteLE<uint16_t>(s, c.unicode());
            return;
        }
        case TVarType::vtBytes: {
            const TVarBytes& bytes = v.AsBytes();
            if (bytes.Bounds.size() != 1) throw ESerializeError(SAByteArrayDimsError);
            WriteTag(s, satByteArray);
            WriteInteger(s, bytes.Bounds[0].Low);
            WriteInteger(s, bytes.Bounds[0].High);
            return s.Write(bytes.Data.constData(), bytes.Data.size());
        }
        case TVarType::vtArray: {
            const TVarArray& array = v.AsArray();
            const size_t dims = array.Bounds.size();
            if (dims < 1 || dims > 2) throw ESerializeError(SAArrayDimsError);
            WriteTag(s, satArray);
            WriteInteger(s, int64_t(dims));
            WriteInteger(s, array.Bounds[0].Low);
            WriteInteger(s, array.Bounds[0].High);
            WriteInteger(s, dims == 2 ? array.Bounds[1].Low : 0);
            WriteInteger(s, dims == 2 ? array.Bounds[1].High : 0);
            for (const TVariant& item : array.Items)
                WriteValue(s, item);  // stored row by row
            return;
        }
    }
    throw ESerializeError(SAFormatError);
}

// ---- reading ----

class TSAReader {
public:
    TSAReader(const char* data, int64_t size, const TSALimits& limits)
        : FData(data), FSize(size), FLimits(limits) {}

    TVariant ReadValue(int depth) {
        if (++FValues > FLimits.MaxValues) throw ESerializeError(SAFormatError);
        const uint8_t tag = Take<uint8_t>();
        switch (tag) {
            case satNull:
                return TVariant::Null();
            case satEmpty:
                return TVariant();
            case satFalse:
                return TVariant(false);
            case satTrue:
                return TVariant(true);
            case satInt8:
                return TVariant::Int8(Take<int8_t>());
            case satInt16:
                return TVariant::Int16(Take<int16_t>());
            case satInt32:
                return TVariant::Int32(Take<int32_t>());
            case satInt64:
                return TVariant::Int64(Take<int64_t>());
            case satExtended: {
                TExtended80 ext;
                TakeBytes(ext.data(), int64_t(ext.size()));
                return TVariant(ExtendedToDouble(ext));
            }
            case satSingle:
                return TVariant::Single(std::bit_cast<float>(Take<uint32_t>()));
            case satCurrency:
                return TVariant::Currency(Take<int64_t>());
            case satDate:
                return TVariant::Date(std::bit_cast<double>(Take<uint64_t>()));
            case satShortString:
                return ReadAnsi(Take<uint8_t>());
            case satLongString:
                return ReadAnsi(Take<int32_t>());
            case satWideString: {
                const int64_t count = Take<int32_t>();
                if (count < 0 || count > Remaining() / 2) throw ESerializeError(SAFormatError);
                QString text(qsizetype(count), Qt::Uninitialized);
                for (int64_t i = 0; i < count; ++i)
                    text[qsizetype(i)] = QChar(Take<uint16_t>());
                return TVariant::WideString(text);
            }
            case satByteArray: {
                const TVarBound bound = ReadBound();
                const int64_t count = bound.Count();
                if (count > Remaining()) throw ESerializeError(SAFormatError);
                TVarBytes bytes;
                bytes.Bounds.push_back(bound);
                bytes.Data = QByteArray(FData + FPos, qsizetype(count));
                FPos += count;
                return TVariant::FromBytes(std::move(bytes));
            }
            case satArray:
                return ReadArray(depth + 1);
            default:
                throw ESerializeError(SAFormatError);
        }
    }

    int64_t Consumed() const { return FPos; }

private:
    int64_t Remaining() const { return FSize - FPos; }

    void TakeBytes(void* out, int64_t count) {
        if (count > Remaining()) throw ESerializeError(SAFormatError);  // truncated payload
        std::memcpy(out, FData + FPos, size_t(count));
        FPos += count;
    }

    template <typename T>
    T Take() {
        unsigned char bytes[sizeof(T)];
        TakeBytes(bytes, sizeof(T));
        std::make_unsigned_t<T> v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v |= std::make_unsigned_t<T>(bytes[i]) << (8 * i);
        return static_cast<T>(v);
    }

    // An integer value as used for bounds and counts: its own tag, then 1, 2, 4 or 8 bytes.
    int64_t ReadInteger() {
        switch (Take<uint8_t>()) {
            case satInt8:
                return Take<int8_t>();
            case satInt16:
                return Take<int16_t>();
            case satInt32:
                return Take<int32_t>();
            default:
                return Take<int64_t>();
        }
    }

    TVarBound ReadBound() {
        const int64_t low = ReadInteger();
        const int64_t high = ReadInteger();
        return MakeBound(low, high);
    }

    static TVarBound MakeBound(int64_t low, int64_t high) {
        constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
        constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
        if (low < kMin || low > kMax || high < kMin || high > kMax || high < low - 1)
            throw ESerializeError(SAFormatError);
        return {int32_t(low), int32_t(high)};
    }

    TVariant ReadAnsi(int64_t count) {
        if (count < 0 || count > Remaining()) throw ESerializeError(SAFormatError);
        std::optional<QString> text = DecodeCp1251(FData + FPos, qsizetype(count));
        if (!text) throw ESerializeError(SAFormatError);
        FPos += count;
        return TVariant(*text);
    }

    TVariant ReadArray(int depth) {
        if (depth > FLimits.MaxDepth) throw ESerializeError(SAFormatError);
        const int64_t dims = ReadInteger();
        const int64_t low1 = ReadInteger(), high1 = ReadInteger();
        const int64_t low2 = ReadInteger(), high2 = ReadInteger();
        if (dims != 1 && dims != 2) throw ESerializeError(SAFormatError);
        TVarArray array;
        array.Bounds.push_back(MakeBound(low1, high1));
        if (dims == 2) array.Bounds.push_back(MakeBound(low2, high2));
        int64_t count = array.Bounds[0].Count();
        if (dims == 2) {
            // Every element takes at least one byte, so a count beyond the bytes left is a lie.
            const int64_t inner = array.Bounds[1].Count();
            if (inner != 0 && count > Remaining() / inner) throw ESerializeError(SAFormatError);
            count *= inner;
        }
        if (count > Remaining() || count > FLimits.MaxValues - FValues) throw ESerializeError(SAFormatError);
        array.Items.reserve(size_t(count));
        for (int64_t i = 0; i < count; ++i)
            array.Items.push_back(ReadValue(depth));
        return TVariant::FromArray(std::move(array));
    }

    const char* FData;
    int64_t FSize;
    int64_t FPos = 0;
    TSALimits FLimits;
    int64_t FValues = 0;
};

}  // namespace

void TSerializeStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return;
    const int64_t needed = FPosition + count;
    if (needed > int64_t(FBuffer.size())) FBuffer.resize(size_t(std::max<int64_t>(1000, needed * 3 / 2)));
    std::memcpy(FBuffer.data() + FPosition, buffer, size_t(count));
    FPosition = needed;
    FSize = std::max(FSize, FPosition);
}

int64_t TSerializeStream::Read(void* buffer, int64_t count) {
    const int64_t n = std::clamp<int64_t>(count, 0, FSize - FPosition);
    if (n > 0) std::memcpy(buffer, FBuffer.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

void TSerializeStream::SetPosition(int64_t position) {
    FPosition = std::clamp<int64_t>(position, 0, FSize);
}

void TSerializeStream::SetSize(int64_t size) {
    size = std::max<int64_t>(0, size);
    if (size > int64_t(FBuffer.size())) FBuffer.resize(size_t(size));
    FSize = size;
    FPosition = std::min(FPosition, FSize);
}

void TSerializeStream::WriteArray(const TVariant& value) {
    WriteValue(*this, value);
}

TVariant TSerializeStream::ReadArray(const TSALimits& limits) {
    FPosition = 0;
    TSAReader reader(FBuffer.data(), FSize, limits);
    TVariant value = reader.ReadValue(0);
    FPosition = reader.Consumed();
    return value;
}

void TSerializeStream::SaveToFile(const QString& fileName) const {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(Data(), FSize) != FSize)
        throw std::runtime_error("cannot write " + fileName.toStdString());
}

void TSerializeStream::LoadFromFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fileName.toStdString());
    const QByteArray bytes = file.readAll();
    Clear();
    Write(bytes.constData(), bytes.size());
    FPosition = 0;
}

TVariant GetSA(const char* buffer, int64_t count, const TSALimits& limits) {
    return TSAReader(buffer, count, limits).ReadValue(0);
}

QByteArray SerializeSA(const TVariant& value) {
    TSerializeStream stream;
    stream.WriteArray(value);
    return stream.ToByteArray();
}

}  // namespace vela::remote
