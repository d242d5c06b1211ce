// Fuzz target: condition texts and value text forms as they arrive from outside.
#include "client/store/orm_Where.h"

#include <cstddef>
#include <cstdint>

using namespace vela::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        TORMWhereItems items;
        items.FromStr(text);
        TORMWhereItems again;
        again.FromStr(items.ToStr());
        // What the text form carries survives it: names, texts and the bytes of Blob values (base64 in
        // lines of 76, so quoted).
        if (again.Count() != items.Count()) __builtin_trap();
        for (int i = 0; i < items.Count(); ++i) {
            const TORMWhereItem &a = items.Items[i], &b = again.Items[i];
            if (a.FieldName != b.FieldName || a.ValueType != b.ValueType) __builtin_trap();
            if (a.ValueType == ftBlob && a.Value.Blob != b.Value.Blob) __builtin_trap();
            if ((a.ValueType == ftString || a.ValueType == ftText) && a.Value.Str != b.Value.Str)
                __builtin_trap();
        }
    } catch (const EStoreError&) {
    }
    for (auto parse :
         {+[](const QString& t) { ORMStrToDays(t); }, +[](const QString& t) { ORMStrToFloat(t); },
          +[](const QString& t) { ORMStrToInt(t); }, +[](const QString& t) { ORMStrToBool(t); },
          +[](const QString& t) { ORMStrToBlob(t); }}) {
        try {
            parse(text);
        } catch (const EStoreError&) {
        }
    }
    return 0;
}
