// TVariant: constructors, text conversion and deep comparison.
#include "client/remote/Variant.h"

#include <stdexcept>

namespace vela::remote {

TVariant TVariant::Null() {
    return TVariant(TVarType::vtNull, TStorage());
}
TVariant TVariant::UInt64(uint64_t v) {
    return TVariant(TVarType::vtUInt64, TStorage(v));
}
TVariant TVariant::Single(float v) {
    return TVariant(TVarType::vtSingle, TStorage(v));
}
TVariant TVariant::Currency(int64_t v) {
    return TVariant(TVarType::vtCurrency, TStorage(v));
}
TVariant TVariant::Date(double days) {
    return TVariant(TVarType::vtDate, TStorage(days));
}
TVariant TVariant::WideString(const QString& v) {
    return TVariant(TVarType::vtWideString, TStorage(v));
}

TVariant TVariant::Bytes(const QByteArray& data, int32_t low) {
    TVarBytes bytes;
    bytes.Bounds.push_back({low, int32_t(int64_t(low) + data.size() - 1)});
    bytes.Data = data;
    return FromBytes(std::move(bytes));
}

TVariant TVariant::FromBytes(TVarBytes bytes) {
    return TVariant(TVarType::vtBytes, TStorage(std::make_shared<const TVarBytes>(std::move(bytes))));
}

TVariant TVariant::Array(std::vector<TVariant> items, int32_t low) {
    TVarArray array;
    array.Bounds.push_back({low, int32_t(int64_t(low) + int64_t(items.size()) - 1)});
    array.Items = std::move(items);
    return FromArray(std::move(array));
}

TVariant TVariant::FromArray(TVarArray array) {
    int64_t count = array.Bounds.empty() ? 0 : 1;
    for (const auto& bound : array.Bounds)
        count *= bound.Count() < 0 ? 0 : bound.Count();
    if (count != int64_t(array.Items.size()))
        throw std::invalid_argument("TVariant::Array: element count does not match the bounds");
    return TVariant(TVarType::vtArray, TStorage(std::make_shared<const TVarArray>(std::move(array))));
}

bool TVariant::IsInteger() const {
    switch (FType) {
        case TVarType::vtInt8:
        case TVarType::vtInt16:
        case TVarType::vtInt32:
        case TVarType::vtInt64:
        case TVarType::vtUInt8:
        case TVarType::vtUInt16:
        case TVarType::vtUInt32:
        case TVarType::vtUInt64:
            return true;
        default:
            return false;
    }
}

QString TVariant::ToText() const {
    switch (FType) {
        case TVarType::vtString:
        case TVarType::vtWideString:
            return AsString();
        case TVarType::vtBool:
            return AsBool() ? QStringLiteral("True") : QStringLiteral("False");
        case TVarType::vtUInt64:
            return QString::number(AsUInt64());
        case TVarType::vtSingle:
            return QString::number(double(AsSingle()), 'g', 9);
        case TVarType::vtDouble:
        case TVarType::vtDate:
            return QString::number(AsDouble(), 'g', 17);
        case TVarType::vtCurrency: {
            const int64_t v = AsCurrency();
            const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
            QString text = QString::number(magnitude / 10000);
            if (magnitude % 10000) {
                QString fraction = QString::number(magnitude % 10000).rightJustified(4, u'0');
                while (fraction.endsWith(u'0'))
                    fraction.chop(1);
                text += u'.' + fraction;
            }
            return v < 0 ? u'-' + text : text;
        }
        default:
            return IsInteger() ? QString::number(AsInt64()) : QString();
    }
}

const TVariant& TVariant::Item(int64_t index) const {
    if (!IsArray() || AsArray().Bounds.size() != 1) throw std::out_of_range("TVariant::Item: not a vector");
    const TVarArray& array = AsArray();
    const int64_t offset = index - array.Bounds[0].Low;
    if (offset < 0 || offset >= int64_t(array.Items.size()))
        throw std::out_of_range("TVariant::Item: index out of bounds");
    return array.Items[size_t(offset)];
}

int64_t TVariant::Count() const {
    if (FType == TVarType::vtArray) return int64_t(AsArray().Items.size());
    if (FType == TVarType::vtBytes) return AsBytes().Data.size();
    return 0;
}

bool TVariant::operator==(const TVariant& other) const {
    if (FType != other.FType) return false;
    switch (FType) {
        case TVarType::vtBytes:
            return AsBytes().Bounds == other.AsBytes().Bounds && AsBytes().Data == other.AsBytes().Data;
        case TVarType::vtArray:
            return AsArray().Bounds == other.AsArray().Bounds && AsArray().Items == other.AsArray().Items;
        default:
            return FValue == other.FValue;
    }
}

}  // namespace vela::remote
