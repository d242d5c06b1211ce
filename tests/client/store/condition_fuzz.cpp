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
