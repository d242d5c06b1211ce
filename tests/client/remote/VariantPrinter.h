// Readable TVariant values in test failure messages.
#pragma once

#include "client/remote/Variant.h"

#include <ostream>

namespace vela::remote {

inline void PrintTo(const TVariant& v, std::ostream* os) {
    static const char* const names[] = {"Empty",  "Null",       "Bool",   "Int8",     "Int16",
                                        "Int32",  "Int64",      "UInt8",  "UInt16",   "UInt32",
                                        "UInt64", "Single",     "Double", "Currency", "Date",
                                        "String", "WideString", "Bytes",  "Array"};
    *os << names[int(v.Type())];
    if (v.IsArray()) {
        *os << "[";
        for (const auto& b : v.AsArray().Bounds)
            *os << b.Low << ".." << b.High << ";";
        *os << "]{";
        for (const TVariant& item : v.AsArray().Items) {
            PrintTo(item, os);
            *os << ", ";
        }
        *os << "}";
    } else if (v.Type() == TVarType::vtBytes) {
        *os << "(" << v.AsBytes().Data.toHex().toStdString() << ")";
    } else if (!v.IsEmpty() && !v.IsNull()) {
        *os << "(" << v.ToText().toStdString() << ")";
    }
}

}  // namespace vela::remote
