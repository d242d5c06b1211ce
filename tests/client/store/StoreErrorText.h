// The message of the store error a call raises, for the store's tests.
#pragma once

#include "client/store/orm_Values.h"

#include <QString>

namespace storetest {

// The EStoreError message f raises, or "<no error>" when it raises none.
template <class F>
QString ErrorOf(F f) {
    try {
        f();
    } catch (const vela::store::EStoreError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace storetest
