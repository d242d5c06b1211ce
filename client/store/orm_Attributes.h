// orm_Attributes: the declaration vocabulary of entity classes (table, field, reference and link
// declarations), the class descriptor that stands for a class at run time, and TFieldDef.
//
// An entity declares itself with a TORMClassDecl chain in its ClassInfo() function:
//
//   TORMClass TUsers::ClassInfo() {
//       static const TORMClassInfo info = TORMClassDecl<TUsers>("TUsers", TORMObject::ClassInfo())
//           .Implements("{68C390CA-615F-4EE0-8C7B-0C4953D9995E}")
//           .Table("Users", detNone)
//           .Field("Login", ftString, 100)
//           .Link("UserSettings", "{170F5DE4-FAC8-4BCB-82D0-EC916F94B9F7}")
//           .Ref("Organisation", "{064B2867-D49F-4A50-B731-51BCA13C04AB}")
//           .Build();
//       return &info;
//   }
//
// Properties keep the order in which they are declared; that order is the column order.
#pragma once

#include "client/store/orm_Values.h"

#include <QString>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace vela::store {

class TORMObject;

// Class level: the table of the class and its exchange direction.
struct ORMTableDef {
    ORMTableDef(const QString& tableName, TDataExcangeType way = detUndefined)
        : TableName(tableName), DataExcangeType(way) {}
    QString TableName;
    TDataExcangeType DataExcangeType;
};

// Property level: one column.
struct ORMFieldDef {
    ORMFieldDef(const QString& name, TFieldTypes type, int size = 0, const QString& index = {},
                const QString& defaultValue = {}, const QString& oldNames = {}, bool encrypt = false,
                const QString& header = {})
        : Name(name),
          Type(type),
          Size(size),
          Index(index),
          Default(defaultValue),
          OldNames(oldNames),
          Encrypt(encrypt),
          Header(header) {}
    QString Name;
    TFieldTypes Type = ftUnknown;
    int Size = 0;
    QString Index;
    QString Default;
    QString OldNames;
    bool Encrypt = false;
    QString Header;
};

// Property level: a reference column holding the S_ID of one row of class ClassIID.
struct ORMItemRef {
    ORMItemRef(const QString& fieldName, const QString& classIID, const QString& header = {})
        : FieldName(fieldName), ClassIID(classIID), Header(header) {}
    QString FieldName;
    QString ClassIID;
    QString Header;
};

// Property level: a one-to-many link; adds a foreign-key column to the class IID.
struct ORMLinkDef {
    ORMLinkDef(const QString& fieldName, const QString& iid, const QString& header = {})
        : FieldName(fieldName), IID(iid), Header(header) {}
    QString FieldName;
    QString IID;
    QString Header;
};

using TORMAttribute = std::variant<ORMFieldDef, ORMItemRef, ORMLinkDef>;

struct TORMPropertyDecl {
    QString Name;
    std::vector<TORMAttribute> Attributes;  // in declaration order
};

struct TORMClassInfo;
using TORMClass = const TORMClassInfo*;

// The run-time stand-in of an entity class (its "class reference").
struct TORMClassInfo {
    QString ClassName;
    TORMClass Parent = nullptr;                           // nullptr only for TORMObject
    std::vector<QString> Interfaces;                      // IIDs of interfaces declared on this level
    std::vector<ORMTableDef> TableDefs;                   // declared on this level, in order
    std::vector<TORMPropertyDecl> Properties;             // declared on this level, in order
    std::function<std::shared_ptr<TORMObject>()> Create;  // the virtual constructor
    int PriorityValue = 0;
    // A class may replace the placeholder processing; null means the standard one.
    std::function<QString(TORMClass, const QString&)> PreprocesHook;

    bool InheritsFrom(TORMClass other) const;  // same class or a descendant
    // The nearest table name; ORMError for a class without one (TORMObject itself gives "").
    QString TableName() const;
    bool HasTableName() const;
    // The braced IID of the single interface this level declares, else the zero GUID.
    QString IID() const;
    TDataExcangeType ExchangeWay() const;
    int Priority() const { return PriorityValue; }
    QString PreprocesValue(const QString& value) const;
    // All properties: own first, then the parent's, up to TORMObject.
    std::vector<const TORMPropertyDecl*> AllProperties() const;
};

// The zero GUID in braces.
QString ZeroIID();

// Builder for a class descriptor; T is the entity class (constructed by Create).
template <class T>
class TORMClassDecl {
public:
    TORMClassDecl(const QString& className, TORMClass parent) {
        FInfo.ClassName = className;
        FInfo.Parent = parent;
        FInfo.Create = [] { return std::static_pointer_cast<TORMObject>(std::make_shared<T>()); };
    }
    TORMClassDecl& Implements(const QString& iid) {
        FInfo.Interfaces.push_back(iid);
        return *this;
    }
    TORMClassDecl& Table(const QString& tableName, TDataExcangeType way = detUndefined) {
        FInfo.TableDefs.emplace_back(tableName, way);
        return *this;
    }
    // A property with any list of declarations.
    template <class... A>
    TORMClassDecl& Property(const QString& name, A&&... attributes) {
        TORMPropertyDecl decl{name, {}};
        (decl.Attributes.push_back(TORMAttribute(std::forward<A>(attributes))), ...);
        FInfo.Properties.push_back(std::move(decl));
        return *this;
    }
    // Shorthands: a column named after the property; a reference; a link.
    TORMClassDecl& Field(const QString& name, TFieldTypes type, int size = 0) {
        return Property(name, ORMFieldDef(name, type, size));
    }
    TORMClassDecl& Ref(const QString& name, const QString& classIID) {
        return Property(name, ORMItemRef(name, classIID));
    }
    TORMClassDecl& Link(const QString& name, const QString& iid) {
        return Property(name, ORMLinkDef(name, iid));
    }
    TORMClassDecl& Priority(int value) {
        FInfo.PriorityValue = value;
        return *this;
    }
    TORMClassInfo Build() { return std::move(FInfo); }

private:
    TORMClassInfo FInfo;
};

// One column of a class as the store uses it.
struct TFieldDef {
    QString PropName;  // empty for a link-contributed column
    QString FieldName;
    QString IndexName;
    QString OldFieldNames;
    QString DefValue;
    TFieldTypes FieldType = ftUnknown;
    int Size = 0;
    QString ObjectIID;  // reference columns: IID of the referenced class
    bool Encrypt = false;
    QString Header;

    // PropName.FieldName.Type.IndexName.OldFieldNames.DefValue.ObjectIID.Encrypt
    QString toString() const;
    QString TypeText() const;   // "String(36)", "Integer", ...
    QString GetDBType() const;  // "NVARCHAR(36)", "INT", ...
    bool HasDefault() const { return !DefValue.isEmpty(); }
};

using TFieldDefs = std::vector<TFieldDef>;

// Pairs of referencing class IID and property name; always empty in this system.
struct THardRef {
    QString ClassIID;
    QString PropName;
};
using THardRefsArray = std::vector<THardRef>;

}  // namespace vela::store
