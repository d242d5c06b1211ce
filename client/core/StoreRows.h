// Small helpers for reading the local object store: a new row set of a table and a one-field filter.
#pragma once

#include <QString>

#include <memory>

#include "client/store/orm_Manager.h"
#include "client/store/orm_Where.h"

namespace vela::core {

// A new, unopened row set of that table, as its entity class.
template <typename T>
std::shared_ptr<T> NewStoreRows(const char* table) {
    return std::dynamic_pointer_cast<T>(
        vela::store::ORMManager().NewObjectByName(QString::fromLatin1(table)));
}

// The filter "field = value".
inline vela::store::TORMWhereItems WhereEqual(const char* field, const QString& value) {
    using namespace vela::store;
    return UnionAND({Compare(QString::fromLatin1(field), coEqual, value)});
}

}  // namespace vela::core
