// orm_Where: query conditions and sort keys of an object, with the condition text form that
// the exchange sends to the server as a query condition.
#pragma once

#include "client/store/orm_RowCache.h"

#include <QString>
#include <vector>

namespace vela::store {

enum TORMCompareOption {
    coEqual = 0,       // "="
    coNotEqual = 1,    // "<>"
    coLess = 2,        // "<"
    coLessEqual = 3,   // "<="
    coGreat = 4,       // ">"
    coGreatEqual = 5,  // ">="
};

QString CompareOptionToStr(TORMCompareOption option);
TORMCompareOption StrToCompareOption(const QString& text);  // unknown text gives coEqual

struct TORMWhereItem {
    QString FieldName;
    TORMCompareOption CompareOption = coEqual;
    TValueData Value;
    TFieldTypes ValueType = ftUnknown;  // which member of Value counts
};

struct TORMWhereItems {
    std::vector<TORMWhereItem> Items;
    QString Operand;  // "AND" from UnionAND

    int Count() const { return static_cast<int>(Items.size()); }
    void Clear();
    // Operand, then field, operator, type word and value text per item, comma separated.
    QString ToStr() const;
    // The inverse; a malformed text raises the plain error "Неверно указано условие в запросе".
    void FromStr(const QString& text);
};

enum TORMOrderBySortDirection { sdDesc = 0, sdAsc = 1 };

struct TORMOrderByItem {
    QString FieldName;
    TORMOrderBySortDirection SortDirection = sdAsc;
};

struct TORMOrderByItems {
    std::vector<TORMOrderByItem> Items;
    int Count() const { return static_cast<int>(Items.size()); }
    void Clear() { Items.clear(); }
};

TORMWhereItem Compare(const QString& field, TORMCompareOption option, const QString& value);
TORMWhereItem Compare(const QString& field, TORMCompareOption option, const char* value);
TORMWhereItem Compare(const QString& field, TORMCompareOption option, qint64 value);
TORMWhereItem Compare(const QString& field, TORMCompareOption option, int value);
TORMWhereItem Compare(const QString& field, TORMCompareOption option, bool value);
TORMWhereItems UnionAND(std::vector<TORMWhereItem> items);
TORMOrderByItem OrderBy(const QString& field, TORMOrderBySortDirection direction);
TORMOrderByItems UnionOrderBy(std::vector<TORMOrderByItem> items);

}  // namespace vela::store
