// orm_Objects: IORMObject and TORMObject, the base of every entity: a query, the row set it
// loaded and a cursor on it, with typed field access, soft deletion and SQL written on Commit.
#pragma once

#include "client/store/orm_Attributes.h"
#include "client/store/orm_RowCache.h"
#include "client/store/orm_Where.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

namespace vela::store {

class IORMObject;
using IORMObjectPtr = std::shared_ptr<IORMObject>;

// The interface every entity interface extends (entity interfaces derive from it virtually:
// `class IUsers : public virtual IORMObject`).
class IORMObject {
public:
    virtual ~IORMObject() = default;

    virtual QString GetID() = 0;
    virtual void SetID(const QString& value) = 0;
    virtual bool GetIsGroup() = 0;
    virtual void SetIsGroup(bool value) = 0;
    virtual IORMObjectPtr GetParent() = 0;
    virtual void SetParent(const IORMObjectPtr& value) = 0;
    virtual bool GetDeleted() = 0;
    virtual void SetDeleted(bool value) = 0;
    virtual bool GetModified() = 0;
    virtual void SetModified(bool value) = 0;
    virtual QString GetDescription() = 0;
    virtual void SetDescription(const QString& value) = 0;
    virtual int Count() = 0;
    virtual void Append() = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    virtual void Last() = 0;
    virtual bool Eof() = 0;  // the EOF of the original API (EOF is a C macro)
    virtual void Open() = 0;
    virtual IORMObjectPtr Where(const TORMWhereItems& items) = 0;
    virtual IORMObjectPtr Where(const TORMWhereItem& item) = 0;
    virtual IORMObjectPtr OrderBy(const TORMOrderByItems& items) = 0;
    virtual void Commit() = 0;
    virtual void Cancel() = 0;
    virtual bool IsEmpty() = 0;
    virtual IORMObjectPtr CurrentItem() = 0;
    virtual bool IsModified() = 0;
    virtual bool Locate(const QString& id) = 0;
    virtual bool Find(const QString& field, const QString& value) = 0;
    virtual QString ObjectIID() = 0;
    virtual IORMObjectPtr Children() = 0;
    virtual void Delete() = 0;
    virtual void DeleteAll() = 0;
    virtual void UnDelete() = 0;
    virtual void Refresh() = 0;
    virtual IORMObjectPtr Collection() = 0;
    virtual void ShowDeleted(bool flag) = 0;
};

// Objects returned by reference fields, kept per field name until the owner is reopened.
struct TCashedORMObject {
    QString ObjectName;
    IORMObjectPtr ORMObject;
};

class TORMObject;
class TORMmanager;
using TORMObjectPtr = std::shared_ptr<TORMObject>;

// Declares the class-descriptor functions of an entity class inside its body.
#define VELA_ORM_OBJECT(ClassName)                        \
public:                                                   \
    static ::vela::store::TORMClass ClassInfo();          \
    ::vela::store::TORMClass ClassType() const override { \
        return ClassInfo();                               \
    }

class TORMObject : public virtual IORMObject, public std::enable_shared_from_this<TORMObject> {
public:
    TORMObject();
    ~TORMObject() override;
    TORMObject(const TORMObject&) = delete;
    TORMObject& operator=(const TORMObject&) = delete;

    static TORMClass ClassInfo();
    virtual TORMClass ClassType() const { return ClassInfo(); }

    // Loads the field definitions (done by the manager's NewObject; also on first use).
    void Initialize();
    void Initialize(const TORMmanager& manager);

    // --- IORMObject
    QString GetID() override;
    void SetID(const QString& value) override;
    bool GetIsGroup() override;
    void SetIsGroup(bool value) override;
    IORMObjectPtr GetParent() override;
    void SetParent(const IORMObjectPtr& value) override;
    bool GetDeleted() override;
    void SetDeleted(bool value) override;
    bool GetModified() override;
    void SetModified(bool value) override;
    QString GetDescription() override;
    void SetDescription(const QString& value) override;
    int Count() override;
    void Append() override;
    void First() override;
    void Next() override;
    void Prior() override;
    void Last() override;
    bool Eof() override;
    void Open() override;
    IORMObjectPtr Where(const TORMWhereItems& items) override;
    IORMObjectPtr Where(const TORMWhereItem& item) override;
    IORMObjectPtr OrderBy(const TORMOrderByItems& items) override;
    void Commit() override;
    void Cancel() override;
    bool IsEmpty() override;
    IORMObjectPtr CurrentItem() override;
    bool IsModified() override;
    bool Locate(const QString& id) override;
    bool Find(const QString& field, const QString& value) override;
    QString ObjectIID() override;
    IORMObjectPtr Children() override;
    void Delete() override;
    void DeleteAll() override;
    void UnDelete() override;
    void Refresh() override;
    IORMObjectPtr Collection() override;
    void ShowDeleted(bool flag) override;

    // --- typed field access by column name (current row)
    void GetFieldValue(const QString& name, QString& value);
    void GetFieldValue(const QString& name, int& value);
    void GetFieldValue(const QString& name, qint64& value);
    void GetFieldValue(const QString& name, bool& value);
    void GetFieldValue(const QString& name, QDateTime& value);
    void GetFieldValue(const QString& name, double& value);
    void GetFieldValue(const QString& name, QByteArray& value);
    void GetFieldValue(const QString& name, IORMObjectPtr& value);
    void SetFieldValue(const QString& name, const QString& value);
    void SetFieldValue(const QString& name, const char* value);
    void SetFieldValue(const QString& name, qint64 value);
    void SetFieldValue(const QString& name, int value);
    void SetFieldValue(const QString& name, bool value);
    void SetFieldValue(const QString& name, const QDateTime& value);
    void SetFieldValue(const QString& name, double value);
    void SetFieldValue(const QString& name, const QByteArray& value);
    void SetFieldValue(const QString& name, const IORMObjectPtr& value);

    // The same as named functions (what entity accessors call).
    QString GetString(const QString& name);
    int GetInteger(const QString& name);
    qint64 GetInt64(const QString& name);
    bool GetBoolean(const QString& name);
    QDateTime GetDateTime(const QString& name);
    TDateTime GetDays(const QString& name);
    double GetFloat(const QString& name);
    QByteArray GetBlob(const QString& name);
    IORMObjectPtr GetObject(const QString& name);
    void SetString(const QString& name, const QString& value);
    void SetInteger(const QString& name, qint64 value);
    void SetBoolean(const QString& name, bool value);
    void SetDateTime(const QString& name, const QDateTime& value);
    void SetDays(const QString& name, TDateTime value);
    void SetFloat(const QString& name, double value);
    void SetBlob(const QString& name, const QByteArray& value);
    void SetObject(const QString& name, const IORMObjectPtr& value);

    // Text access by column or property name through the text forms of orm_Values.h.
    // An unknown name reads as "" and ignores writes.
    QString GetValue(const QString& name);
    void SetValue(const QString& name, const QString& text);
    // The same for one definition of FieldsDef(): reaches every column, also one whose property
    // name a class repeats (a class may declare a property its parent declares too).
    QString GetFieldValue(const TFieldDef& def);
    void SetFieldValue(const TFieldDef& def, const QString& text);
    // One received row's (name, text) pairs into the current row. A name met for the n-th time
    // in the row goes to the n-th definition carrying that name, as rows are written in
    // field-definition order; the two fields of a repeated property never overwrite each other.
    void SetRowValues(const std::vector<std::pair<QString, QString>>& fields);

    // The first definition whose PropName or FieldName equals the name (Latin case ignored);
    // an empty definition (ftUnknown) when none.
    TFieldDef GetFieldDef(const QString& name) const;
    TFieldDef FieldByName(const QString& name) const { return GetFieldDef(name); }
    const TFieldDefs& FieldsDef() const { return FFieldsDef; }

    // Link collections and alternative ways to open.
    IORMObjectPtr GetLinkTable(const QString& linkFieldName);
    std::vector<ORMLinkDef> LinkDefs() const;  // the class's links, own then inherited
    void OpenLink(const QString& linkField, const QString& ownerID, const QString& ownerIID);
    void OpenForExchange(int exchangeSign);
    void OpenForExchangeDelete(int exchangeSign);

    // Pinning (used by reference fields).
    void Fixed();
    void FixedEmpty();
    void Unfixed();
    bool IsFixed() const { return FixedIndex != -2; }
    bool IsFixedEmpty() const { return FixedIndex == -1; }

    void Clear();
    bool Active() const { return FActive; }
    int GetCurrentIndex() const;
    void SetCurrentIndex(int index);
    void SetAllowRegisterChanges(bool allow) { Data.SetAllowRegisterChanges(allow); }

    // Class-level facts.
    QString TableName() const;
    QString InternalObjectIID() const;
    TDataExcangeType ExchangeWay() const;
    int Priority() const;
    QString PreprocesValue(const QString& value) const;

    // Deletes the current row (as Delete); entity classes may extend it.
    virtual void InternalDelete();

    TORMDataCache& DataCache() { return Data; }
    const TORMWhereItems& GetWhereItems() const { return WhereItems; }

protected:
    TORMObjectPtr Self() { return shared_from_this(); }
    int FCurrentIndex = -1;
    QString LinkFieldName;
    QString LinkID;
    QString LinkObjectIID;
    bool FActive = false;
    bool FShowDeleted = true;
    TORMWhereItems WhereItems;
    TORMOrderByItems OrderByItems;
    std::vector<TCashedORMObject> CashedObjects;
    int FixedIndex = -2;
    TORMDataCache Data;
    TFieldDefs FFieldsDef;
    THardRefsArray HardRefs;

private:
    void EnsureInitialized();
    void CheckActive() const;
    void CheckNotFixed() const;
    int RowForAccess();  // current row for field access, with the Part's checks
    TORMColumnTableDef& ColumnForAccess(const QString& name);
    TORMColumnTableDef& TypedColumn(const QString& name, TFieldTypes type, int& row);
    void MarkRowModified(TORMColumnTableDef& column, int row);
    void ApplyDefaults(int row);
    void RunAndLoad(const QString& sql, const std::vector<TORMWhereItem>& params, bool currentToZero);
    void CheckColumnName(const QString& name) const;  // declared column, else ORMException
    IORMObjectPtr NewSameClass() const;
    bool FDefsLoaded = false;
};

}  // namespace vela::store
