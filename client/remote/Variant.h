// TVariant: the value carried by the command channel's payloads. It keeps every distinction the
// tagged variant-array format makes (empty vs null, integer widths, 8-bit vs wide text, currency,
// date, byte arrays, one- and two-dimensional arrays with their bounds).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

namespace vela::remote {

enum class TVarType : uint8_t {
    vtEmpty,  // unassigned
    vtNull,
    vtBool,
    vtInt8,
    vtInt16,
    vtInt32,
    vtInt64,
    vtUInt8,
    vtUInt16,
    vtUInt32,
    vtUInt64,  // has no tag of its own: written as decimal text
    vtSingle,
    vtDouble,
    vtCurrency,    // signed count of ten-thousandths
    vtDate,        // days since 30 December 1899, fraction = time of day
    vtString,      // text written in the 8-bit code page (tags 6 and 12)
    vtWideString,  // text written as UTF-16LE (tag 18)
    vtBytes,       // byte array (tag 10)
    vtArray,       // array of variants (tag 1)
};

// Bounds of one array dimension; High = Low - 1 for an empty dimension.
struct TVarBound {
    int32_t Low = 0;
    int32_t High = -1;
    int64_t Count() const { return int64_t(High) - Low + 1; }
    bool operator==(const TVarBound&) const = default;
};

class TVariant;

// Elements are stored row by row: the first index outer, the second inner.
struct TVarArray {
    std::vector<TVarBound> Bounds;
    std::vector<TVariant> Items;
};

struct TVarBytes {
    std::vector<TVarBound> Bounds;  // one dimension; more is refused by the writer
    QByteArray Data;
};

class TVariant {
public:
    TVariant() = default;  // empty
    TVariant(bool v) : FType(TVarType::vtBool), FValue(int64_t(v)) {}
    // Integers of up to 32 bits become vtInt32/vtUInt32, 64-bit ones vtInt64/vtUInt64.
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) TVariant(T v) {
        if constexpr (std::is_signed_v<T>)
            *this = Integer(sizeof(T) > 4 ? TVarType::vtInt64 : TVarType::vtInt32, int64_t(v));
        else if constexpr (sizeof(T) > 4)
            *this = UInt64(v);
        else
            *this = Integer(TVarType::vtUInt32, int64_t(v));
    }
    TVariant(double v) : FType(TVarType::vtDouble), FValue(v) {}
    TVariant(const QString& v) : FType(TVarType::vtString), FValue(v) {}
    TVariant(const char* v) : TVariant(QString::fromUtf8(v)) {}

    static TVariant Null();
    static TVariant Int8(int8_t v) { return Integer(TVarType::vtInt8, v); }
    static TVariant Int16(int16_t v) { return Integer(TVarType::vtInt16, v); }
    static TVariant Int32(int32_t v) { return Integer(TVarType::vtInt32, v); }
    static TVariant Int64(int64_t v) { return Integer(TVarType::vtInt64, v); }
    static TVariant UInt8(uint8_t v) { return Integer(TVarType::vtUInt8, v); }
    static TVariant UInt16(uint16_t v) { return Integer(TVarType::vtUInt16, v); }
    static TVariant UInt32(uint32_t v) { return Integer(TVarType::vtUInt32, v); }
    static TVariant UInt64(uint64_t v);
    static TVariant Single(float v);
    static TVariant Currency(int64_t tenThousandths);
    static TVariant Date(double days);
    static TVariant WideString(const QString& v);
    static TVariant Bytes(const QByteArray& data, int32_t low = 0);
    static TVariant FromBytes(TVarBytes bytes);
    // A one-dimensional array indexed from low.
    static TVariant Array(std::vector<TVariant> items, int32_t low = 0);
    // Any shape; Items.size() must equal the product of the bound counts.
    static TVariant FromArray(TVarArray array);

    TVarType Type() const { return FType; }
    bool IsEmpty() const { return FType == TVarType::vtEmpty; }
    bool IsNull() const { return FType == TVarType::vtNull; }
    bool IsArray() const { return FType == TVarType::vtArray; }
    bool IsInteger() const;
    bool IsText() const { return FType == TVarType::vtString || FType == TVarType::vtWideString; }

    bool AsBool() const { return std::get<int64_t>(FValue) != 0; }
    int64_t AsInt64() const { return std::get<int64_t>(FValue); }  // every integer type but vtUInt64
    uint64_t AsUInt64() const { return std::get<uint64_t>(FValue); }
    double AsDouble() const { return std::get<double>(FValue); }  // vtDouble and vtDate
    float AsSingle() const { return std::get<float>(FValue); }
    int64_t AsCurrency() const { return std::get<int64_t>(FValue); }
    const QString& AsString() const { return std::get<QString>(FValue); }  // both text types
    const TVarBytes& AsBytes() const { return *std::get<std::shared_ptr<const TVarBytes>>(FValue); }
    const TVarArray& AsArray() const { return *std::get<std::shared_ptr<const TVarArray>>(FValue); }

    // The value as text the way a command reads its arguments: texts as they are, numbers in
    // decimal, booleans "True"/"False", empty and null as "". Arrays and byte arrays give "".
    QString ToText() const;
    // Element of a one-dimensional array by its index (bounds-checked; throws std::out_of_range).
    const TVariant& Item(int64_t index) const;
    // Number of elements of an array (all dimensions), 0 for anything else.
    int64_t Count() const;

    bool operator==(const TVariant& other) const;

private:
    using TStorage = std::variant<std::monostate, int64_t, uint64_t, double, float, QString,
                                  std::shared_ptr<const TVarBytes>, std::shared_ptr<const TVarArray>>;
    TVariant(TVarType type, TStorage value) : FType(type), FValue(std::move(value)) {}
    static TVariant Integer(TVarType type, int64_t v) { return TVariant(type, TStorage(v)); }

    TVarType FType = TVarType::vtEmpty;
    TStorage FValue;
};

}  // namespace vela::remote
