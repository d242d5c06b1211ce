// orm_Objects: TORMObject, the query, row set and cursor behind every entity.
#include "client/store/orm_Objects.h"

#include "client/store/orm_Manager.h"

#include <sqlite3.h>
#include <QRegularExpression>

namespace vela::store {

namespace {

// Names of the system columns declared by ClassInfo. Open, ApplyDefaults and the base-property
// accessors address these columns through them.
const QString kID = QStringLiteral("S_ID");
const QString kIsGroup = QStringLiteral("S_IsGroup");
const QString kParentID = QStringLiteral("S_ParentID");
const QString kDeleted = QStringLiteral("S_Deleted");
const QString kModified = QStringLiteral("S_Modified");
const QString kDescr = QStringLiteral("S_Descr");

// Turns a UTF-8 message constant into a QString for ORMError and StoreError.
QString Msg(const char* text) {
    return QString::fromUtf8(text);
}

// Gives nullptr when the object is not a TORMObject.
std::shared_ptr<TORMObject> AsORMObject(const IORMObjectPtr& object) {
    return std::dynamic_pointer_cast<TORMObject>(object);
}

// A text default in the process's local forms: dd.MM.yyyy[ H:mm:ss] dates, "," or "." floats.
TDateTime LocalTextToDays(const QString& text) {
    // The day-first form with a time is tried first, then the date-only form. Text matching
    // neither goes to ORMStrToDays.
    for (const char* format : {"dd.MM.yyyy H:mm:ss", "dd.MM.yyyy"}) {
        const QDateTime dt = QDateTime::fromString(text.trimmed(), QLatin1String(format));
        if (dt.isValid()) return DateTimeToDays(dt);
    }
    return ORMStrToDays(text);
}

}  // namespace

TORMClass TORMObject::ClassInfo() {
    // The base declaration is built once and shared. CurrentIndex has no attributes, so it gets no
    // column. The %tablename% and %iid% placeholders are resolved per class by PreprocesValue in
    // LoadFieldsDef. The NEWID and False defaults are applied by ApplyDefaults.
    static const TORMClassInfo info =
        TORMClassDecl<TORMObject>(QStringLiteral("TORMObject"), nullptr)
            .Property(QStringLiteral("CurrentIndex"))
            .Property(QStringLiteral("ID"), ORMFieldDef{kID,
                                                        ftString,
                                                        36,
                                                        QStringLiteral("%tablename%_ID"),
                                                        QStringLiteral("NEWID"),
                                                        {},
                                                        false,
                                                        QStringLiteral("Идентификатор")})
            .Property(
                QStringLiteral("IsGroup"),
                ORMFieldDef{
                    kIsGroup, ftBoolean, 0, {}, QStringLiteral("False"), {}, false, QStringLiteral("Группа")})
            .Property(QStringLiteral("Parent"),
                      ORMItemRef{kParentID, QStringLiteral("%iid%"), QStringLiteral("Владелец")})
            .Property(QStringLiteral("Deleted"), ORMFieldDef{kDeleted,
                                                             ftBoolean,
                                                             0,
                                                             {},
                                                             QStringLiteral("False"),
                                                             {},
                                                             false,
                                                             QStringLiteral("Пометка удаления")})
            .Property(QStringLiteral("Modified"), ORMFieldDef{kModified,
                                                              ftBoolean,
                                                              0,
                                                              {},
                                                              QStringLiteral("False"),
                                                              {},
                                                              false,
                                                              QStringLiteral("Объект модифицирован")})
            .Property(QStringLiteral("Description"),
                      ORMFieldDef{kDescr, ftString, 100, {}, {}, {}, false, QStringLiteral("Описание")})
            .Build();
    return &info;
}

TORMObject::TORMObject() {
    // Each row added to Data gets this object's defaults. The lambda captures this, which stays
    // valid because Data is a member.
    Data.FOnAdd = [this](int row) { ApplyDefaults(row); };
    // Committed rows are passed to the manager, which decides by table and exchange way whether
    // the exchange sees them.
    Data.Reporter = [](const QString& table, const QString& id, int flag, bool isNew) {
        ORMManager().RegisterChange(table, id, flag, isNew);
    };
}

TORMObject::~TORMObject() = default;

void TORMObject::Initialize() {
    // Uses the process manager. Code that runs during manager construction must call
    // Initialize(manager) instead.
    Initialize(ORMManager());
}

void TORMObject::Initialize(const TORMmanager& manager) {
    // Copies the class's field definitions, including back-reference columns. GetHardRefs, as
    // shown, returns an empty array.
    FFieldsDef = manager.FieldsDefOf(ClassType());
    HardRefs = manager.GetHardRefs(ClassType()->IID());
    FDefsLoaded = true;
}

void TORMObject::EnsureInitialized() {
    // Definitions are loaded lazily on first need, so an object created without Initialize still
    // works.
    if (!FDefsLoaded) Initialize();
}

// ---------------------------------------------------------------- checks

void TORMObject::CheckActive() const {
    if (!FActive) ORMError(Msg(msg::ClosedSource));
}

void TORMObject::CheckNotFixed() const {
    if (IsFixed()) ORMError(Msg(msg::FixedMode));
}

int TORMObject::RowForAccess() {
    CheckActive();
    // In fixed mode the pinned row is used. FixedEmpty stores -1, which fails the range check, so
    // any field access on an empty fixed object errors.
    const int row = IsFixed() ? FixedIndex : FCurrentIndex;
    if (row < 0 || row >= Data.GetCount()) ORMError(Msg(msg::IndexOutOfRange));
    return row;
}

TORMColumnTableDef& TORMObject::ColumnForAccess(const QString& name) {
    TORMColumnTableDef* column = Data.FieldByName(name);
    if (!column) ORMErrorFmt(Msg(msg::FieldNotFound), name);
    return *column;
}

TORMColumnTableDef& TORMObject::TypedColumn(const QString& name, TFieldTypes type, int& row) {
    row = RowForAccess();
    TORMColumnTableDef& column = ColumnForAccess(name);
    // Reading or writing as ftString also accepts ftText columns and the reverse. Every other type
    // must match exactly.
    const bool textWanted = type == ftString || type == ftText;
    const bool textColumn = column.FieldType == ftString || column.FieldType == ftText;
    if (textWanted ? !textColumn : column.FieldType != type) ORMError(Msg(msg::TypeMismatch));
    return column;
}

void TORMObject::MarkRowModified(TORMColumnTableDef& column, int row) {
    // S_Modified is set only when the written cell reports itself modified. Classes without that
    // column skip the flag.
    if (!column.Cell(row).Modified) return;
    if (const int flag = Data.ModifiedFlagColumn(); flag >= 0) Data.Column(flag).SetasBoolean(row, true);
}

void TORMObject::CheckColumnName(const QString& name) const {
    // The const_cast allows lazy loading from a const method. Only column names count here, not
    // property names, so Where and OrderBy must use column names.
    const_cast<TORMObject*>(this)->EnsureInitialized();
    for (const auto& def : FFieldsDef) {
        if (!def.FieldName.isEmpty() && SameText(def.FieldName, name)) return;
    }
    ORMErrorFmt(Msg(msg::FieldNotFound), name);
}

// ---------------------------------------------------------------- base properties

QString TORMObject::GetID() {
    return GetString(kID);
}
void TORMObject::SetID(const QString& value) {
    SetString(kID, value);
}
bool TORMObject::GetIsGroup() {
    return GetBoolean(kIsGroup);
}
void TORMObject::SetIsGroup(bool value) {
    SetBoolean(kIsGroup, value);
}
IORMObjectPtr TORMObject::GetParent() {
    return GetObject(kParentID);
}
void TORMObject::SetParent(const IORMObjectPtr& value) {
    SetObject(kParentID, value);
}
bool TORMObject::GetDeleted() {
    return GetBoolean(kDeleted);
}
void TORMObject::SetDeleted(bool value) {
    SetBoolean(kDeleted, value);
}
bool TORMObject::GetModified() {
    return GetBoolean(kModified);
}
void TORMObject::SetModified(bool value) {
    SetBoolean(kModified, value);
}
QString TORMObject::GetDescription() {
    return GetString(kDescr);
}
void TORMObject::SetDescription(const QString& value) {
    SetString(kDescr, value);
}

// ---------------------------------------------------------------- cursor

int TORMObject::Count() {
    // A fixed object shows one row, or none when FixedEmpty pinned nothing.
    if (IsFixed()) return FixedIndex == -1 ? 0 : 1;
    return Data.GetCount();
}

int TORMObject::GetCurrentIndex() const {
    // A fixed object always reports position 0.
    return IsFixed() ? 0 : FCurrentIndex;
}

void TORMObject::SetCurrentIndex(int index) {
    if (IsFixed()) return;
    // Valid positions run from -1 to Count inclusive; Count is the Eof position. Calls in fixed
    // mode are ignored without error.
    if (index < -1 || index > Data.GetCount()) StoreError(Msg(msg::BadIndex));
    FCurrentIndex = index;
}

void TORMObject::First() {
    CheckActive();
    CheckNotFixed();
    SetCurrentIndex(0);
}

void TORMObject::Next() {
    CheckActive();
    CheckNotFixed();
    SetCurrentIndex(FCurrentIndex + 1);
}

void TORMObject::Prior() {
    CheckActive();
    CheckNotFixed();
    // Stops at 0 rather than moving to -1.
    SetCurrentIndex(std::max(FCurrentIndex - 1, 0));
}

void TORMObject::Last() {
    CheckActive();
    CheckNotFixed();
    // On an empty set this gives 0, which equals Count, so Eof is true.
    SetCurrentIndex(std::max(Data.GetCount() - 1, 0));
}

bool TORMObject::Eof() {
    // A fixed object is at Eof only when it pins nothing.
    if (IsFixed()) return FixedIndex == -1;
    return FCurrentIndex >= Data.GetCount();
}

bool TORMObject::IsEmpty() {
    return Count() == 0;
}

void TORMObject::Fixed() {
    // Pins the current row. A cursor at -1 or at Eof pins nothing (-1). Unfixed and Clear store -2
    // instead.
    FixedIndex = FCurrentIndex >= 0 && FCurrentIndex < Data.GetCount() ? FCurrentIndex : -1;
}

void TORMObject::FixedEmpty() {
    FixedIndex = -1;
}

void TORMObject::Unfixed() {
    FixedIndex = -2;
}

void TORMObject::Clear() {
    // Returns the object to its closed state. The deleted filter is reset to show deleted rows,
    // and the link remembered by OpenLink is forgotten.
    FCurrentIndex = -1;
    LinkFieldName.clear();
    LinkID.clear();
    LinkObjectIID.clear();
    FActive = false;
    FShowDeleted = true;
    WhereItems.Clear();
    OrderByItems.Clear();
    CashedObjects.clear();
    FixedIndex = -2;
    Data.Clear();
}

// ---------------------------------------------------------------- opening

void TORMObject::RunAndLoad(const QString& sql, const std::vector<TORMWhereItem>& params,
                            bool currentToZero) {
    TORMmanager& manager = ORMManager();
    // Every query runs on the process manager's database, which must already be open.
    if (!manager.DB.Active()) ORMError(Msg(msg::ClosedSource));
    TORMStatement statement(manager.DB.Handle(), sql);
    // Parameters are bound by position 1..n. This matches the :W0..:Wn-1 names, which appear in
    // the SQL in the same order.
    for (size_t i = 0; i < params.size(); ++i) {
        statement.BindValue(static_cast<int>(i) + 1, params[i].ValueType, params[i].Value);
    }
    // The row set is replaced by the result. FShowDeleted is passed along with the table name.
    Data.FillFromDataSet(statement.Handle(), &manager.DB, TableName(), FShowDeleted);
    // With currentToZero the cursor goes to 0 even on an empty result, which leaves it at Eof.
    // Otherwise an empty result keeps the previous index.
    if (currentToZero || Data.GetCount() > 0) FCurrentIndex = 0;
    FActive = true;
}

void TORMObject::Open() {
    EnsureInitialized();
    CashedObjects.clear();
    std::vector<TORMWhereItem> conditions = WhereItems.Items;
    // Hiding deleted rows adds one more condition, S_Deleted = false, bound like the others.
    if (!FShowDeleted) conditions.push_back(Compare(kDeleted, coEqual, false));
    // Names reach SQL only after they are found among the declared columns.
    QString operand = WhereItems.Operand.trimmed();
    // Only AND and OR may join conditions. An empty operand means AND.
    if (operand.isEmpty()) operand = QStringLiteral("AND");
    if (!SameText(operand, QLatin1String("AND")) && !SameText(operand, QLatin1String("OR"))) {
        StoreError(Msg(msg::BadCondition));
    }
    for (const auto& c : conditions)
        CheckColumnName(c.FieldName);
    for (const auto& o : OrderByItems.Items)
        CheckColumnName(o.FieldName);

    QString sql = QStringLiteral("select * from ") + TableName();
    if (!conditions.empty()) {
        QStringList parts;
        for (size_t i = 0; i < conditions.size(); ++i) {
            // Example: two conditions give "(A op :W0) AND (B op :W1)", where op comes from
            // CompareOptionToStr and the values are bound by RunAndLoad.
            parts << QStringLiteral("(%1 %2 :W%3)")
                         .arg(conditions[i].FieldName, CompareOptionToStr(conditions[i].CompareOption))
                         .arg(i);
        }
        sql += QStringLiteral("\r\n where ") +
               parts.join(QLatin1Char(' ') + operand.toUpper() + QLatin1Char(' '));
    }
    if (!OrderByItems.Items.empty()) {
        QStringList keys;
        for (const auto& o : OrderByItems.Items) {
            // Each key gets a leading space and its direction. For example, Name ascending and
            // Code descending give " Name ASC, Code DESC".
            keys << QLatin1Char(' ') + o.FieldName +
                        (o.SortDirection == sdDesc ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        }
        sql += QStringLiteral("\r\n order by ") + keys.join(QLatin1Char(','));
    }
    RunAndLoad(sql, conditions, false);
}

void TORMObject::OpenLink(const QString& linkField, const QString& ownerID, const QString& ownerIID) {
    EnsureInitialized();
    CashedObjects.clear();
    CheckColumnName(linkField);
    // The link is remembered so Refresh can reopen the same collection and ApplyDefaults can stamp
    // new rows with the owner's ID.
    LinkFieldName = linkField;
    LinkID = ownerID;
    LinkObjectIID = ownerIID;
    // The owner's identifier is bound as a parameter.
    RunAndLoad(QStringLiteral("Select * from ") + TableName() + QStringLiteral(" where ") + linkField +
                   QStringLiteral("=:W0"),
               {Compare(linkField, coEqual, ownerID)}, true);
}

void TORMObject::OpenForExchange(int exchangeSign) {
    EnsureInitialized();
    CashedObjects.clear();
    const QString t = TableName();
    // Loads rows whose ChangesLog entry carries the given exchange sign and that are not marked
    // deleted. The table name comes from the class, and the sign is inserted as a number.
    RunAndLoad(QStringLiteral("select %1.* from %1, ChangesLog Where %1.S_ID = ChangesLog.IDOfChange and "
                              "ChangesLog.ExchangeSign=%2 and not %1.S_Deleted")
                   .arg(t)
                   .arg(exchangeSign),
               {}, true);
}

void TORMObject::OpenForExchangeDelete(int exchangeSign) {
    EnsureInitialized();
    CashedObjects.clear();
    const QString t = TableName();
    // The counterpart of OpenForExchange: the same join, but only rows marked deleted.
    RunAndLoad(QStringLiteral("select %1.* from %1, ChangesLog Where %1.S_ID = ChangesLog.IDOfChange and "
                              "ChangesLog.ExchangeSign=%2 and %1.S_Deleted")
                   .arg(t)
                   .arg(exchangeSign),
               {}, true);
}

IORMObjectPtr TORMObject::Where(const TORMWhereItems& items) {
    // Replaces any earlier conditions. Self is returned so that Open can be chained.
    WhereItems = items;
    return Self();
}

IORMObjectPtr TORMObject::Where(const TORMWhereItem& item) {
    // A single condition is wrapped as an AND group of one.
    WhereItems = UnionAND({item});
    return Self();
}

IORMObjectPtr TORMObject::OrderBy(const TORMOrderByItems& items) {
    OrderByItems = items;
    return Self();
}

void TORMObject::Refresh() {
    CheckNotFixed();
    CheckActive();
    QString id;
    // The current row's ID is kept, and after reopening the cursor returns to that row when it is
    // still present. Otherwise the cursor stays where RunAndLoad left it.
    if (FCurrentIndex >= 0 && FCurrentIndex < Data.GetCount()) id = GetID();
    if (!LinkFieldName.isEmpty()) {
        OpenLink(LinkFieldName, LinkID, LinkObjectIID);
    } else {
        Open();
    }
    if (!id.isEmpty() && !IsEmpty()) Find(kID, id);
}

void TORMObject::ShowDeleted(bool flag) {
    CheckNotFixed();
    // An unchanged flag does nothing. A closed object only records the new flag for its next Open.
    if (flag == FShowDeleted) return;
    FShowDeleted = flag;
    if (FActive) Refresh();
}

// ---------------------------------------------------------------- editing

void TORMObject::ApplyDefaults(int row) {
    for (const TFieldDef& def : FFieldsDef) {
        // Empty defaults and ftText columns get no default, and a Blob default raises
        // NotSupported. Columns missing from the row set, or of another type, are skipped.
        if (def.DefValue.isEmpty() || def.FieldType == ftText) continue;
        if (def.FieldType == ftBlob) ORMError(Msg(msg::NotSupported));
        TORMColumnTableDef* column = Data.FieldByName(def.FieldName);
        if (!column || column->FieldType != def.FieldType) continue;
        const QString text = def.DefValue;
        // The keywords NEWID, NOW and NULL apply only to string, date-time and string columns
        // respectively. On any other type they set nothing.
        if (SameText(text, QLatin1String("NEWID"))) {
            if (def.FieldType == ftString) column->SetasString(row, NewRowID());
        } else if (SameText(text, QLatin1String("NOW"))) {
            if (def.FieldType == ftDateTime)
                column->SetasDateTime(row, DateTimeToDays(QDateTime::currentDateTime()));
        } else if (SameText(text, QLatin1String("NULL"))) {
            if (def.FieldType == ftString) column->SetasString(row, QString());
        } else {
            switch (def.FieldType) {
                case ftString:
                    column->SetasString(row, text);
                    break;
                case ftInteger:
                    column->SetasInteger(row, ORMStrToInt(text));
                    break;
                case ftBoolean:
                    // Boolean defaults accept True or False, and otherwise any integer text, where
                    // nonzero means true.
                    if (SameText(text, QLatin1String("True"))) {
                        column->SetasBoolean(row, true);
                    } else if (SameText(text, QLatin1String("False"))) {
                        column->SetasBoolean(row, false);
                    } else {
                        column->SetasBoolean(row, ORMStrToInt(text) != 0);
                    }
                    break;
                case ftDateTime:
                    column->SetasDateTime(row, LocalTextToDays(text));
                    break;
                case ftFloat: {
                    QString number = text.trimmed();
                    column->SetasFloat(row,
                                       ORMStrToFloat(number.replace(QLatin1Char(','), QLatin1Char('.'))));
                    break;
                }
                default:
                    break;
            }
        }
    }
    // Rows added to a link collection get the owner's ID, so they belong to the opened collection.
    if (!LinkFieldName.isEmpty()) {
        if (TORMColumnTableDef* link = Data.FieldByName(LinkFieldName)) link->SetasString(row, LinkID);
    }
    // Marks the new row modified even when no default was written.
    if (const int flag = Data.ModifiedFlagColumn(); flag >= 0) Data.Column(flag).SetasBoolean(row, true);
}

void TORMObject::Append() {
    CheckNotFixed();
    EnsureInitialized();
    // A closed object is opened with the single filter S_ID = "1" so the row set gets its columns.
    // This replaces any Where set earlier.
    if (!FActive) {
        WhereItems = UnionAND({Compare(kID, coEqual, QStringLiteral("1"))});
        Open();
    }
    const int before = Data.GetCount();
    try {
        Data.Add();
    } catch (...) {
        // Rows that Data.Add left behind before throwing are removed, so a failed default leaves
        // the set as it was.
        if (Data.GetCount() > before) Data.RemoveLastRows(Data.GetCount() - before);
        throw;
    }
    // The cursor moves to the new row.
    FCurrentIndex = Data.GetCount() - 1;
}

void TORMObject::Commit() {
    CheckActive();
    // Runs in fixed mode too. Nothing is written when no row changed.
    if (Data.Modified()) Data.Commit();
}

void TORMObject::Cancel() {
    CheckNotFixed();
    CheckActive();
    Data.Cancel();
    // Keeps the cursor within -1..Count after Data.Cancel.
    FCurrentIndex = std::min(FCurrentIndex, Data.GetCount());
}

bool TORMObject::IsModified() {
    return Data.Modified();
}

void TORMObject::Delete() {
    CheckNotFixed();
    // Checks only that a current row exists.
    RowForAccess();
    InternalDelete();
}

void TORMObject::InternalDelete() {
    // Deletion only sets S_Deleted. Each link collection is then opened with deleted rows shown
    // and deleted row by row, so nested links cascade. The Commit at the end writes the whole row
    // set.
    SetBoolean(kDeleted, true);
    for (const ORMLinkDef& link : LinkDefs()) {
        auto collection = AsORMObject(GetLinkTable(link.FieldName));
        collection->ShowDeleted(true);
        if (!collection->IsEmpty()) collection->DeleteAll();
    }
    // Rows holding hard references would follow here; no class declares any.
    Commit();
}

void TORMObject::DeleteAll() {
    CheckNotFixed();
    CheckActive();
    // Each Delete marks and commits one row. Refresh then reloads the set, which drops the marked
    // rows when deleted rows are hidden.
    if (IsEmpty()) return;
    First();
    while (!Eof()) {
        Delete();
        Next();
    }
    Refresh();
}

void TORMObject::UnDelete() {
    CheckNotFixed();
    RowForAccess();
    // Clears the mark without committing.
    SetBoolean(kDeleted, false);
}

// ---------------------------------------------------------------- finding and navigation

bool TORMObject::Find(const QString& field, const QString& value) {
    CheckActive();
    // An empty set returns false before the field name is checked.
    if (IsEmpty()) return false;
    TORMColumnTableDef& column = ColumnForAccess(field);
    // A linear scan using the column's CMPString comparison. The first matching row becomes
    // current.
    for (int row = 0; row < Data.GetCount(); ++row) {
        if (column.CMPString(value, row)) {
            SetCurrentIndex(row);
            return true;
        }
    }
    return false;
}

bool TORMObject::Locate(const QString& id) {
    return Find(kID, id);
}

QString TORMObject::ObjectIID() {
    return ClassType()->IID();
}

IORMObjectPtr TORMObject::NewSameClass() const {
    // The copy is initialized through the process manager.
    TORMObjectPtr object = ClassType()->Create();
    object->Initialize();
    return object;
}

IORMObjectPtr TORMObject::CurrentItem() {
    RowForAccess();
    // Returns a separate object opened on the current row's ID, so its cursor and edits do not
    // affect this row set.
    IORMObjectPtr item = NewSameClass();
    item->Where(Compare(kID, coEqual, GetID()))->Open();
    return item;
}

IORMObjectPtr TORMObject::Children() {
    RowForAccess();
    IORMObjectPtr children = NewSameClass();
    // Children are the rows of the same class whose S_ParentID holds the current row's ID, opened
    // as a link collection.
    AsORMObject(children)->OpenLink(kParentID, GetID(), ObjectIID());
    return children;
}

IORMObjectPtr TORMObject::Collection() {
    // Only objects opened through OpenLink know their owner. The owner is returned as a new object
    // filtered on LinkID.
    if (LinkObjectIID.isEmpty()) ORMError(Msg(msg::NotInCollection));
    IORMObjectPtr owner = ORMManager().NewObject(LinkObjectIID);
    owner->Where(Compare(kID, coEqual, LinkID))->Open();
    return owner;
}

std::vector<ORMLinkDef> TORMObject::LinkDefs() const {
    // Includes inherited properties, in the order AllProperties returns them.
    std::vector<ORMLinkDef> links;
    for (const TORMPropertyDecl* property : ClassType()->AllProperties()) {
        for (const auto& attribute : property->Attributes) {
            if (const auto* link = std::get_if<ORMLinkDef>(&attribute)) links.push_back(*link);
        }
    }
    return links;
}

IORMObjectPtr TORMObject::GetLinkTable(const QString& linkFieldName) {
    RowForAccess();
    for (const ORMLinkDef& link : LinkDefs()) {
        if (!SameText(link.FieldName, linkFieldName)) continue;
        TORMObjectPtr collection = ORMManager().NewORMObject(link.IID);
        // The column name is built as in LoadFieldsDef. For example, link Items of table Orders
        // opens on Items_Orders_S_ID, filtered by the current row's ID.
        collection->OpenLink(link.FieldName + QLatin1Char('_') + TableName() + QStringLiteral("_S_ID"),
                             GetID(), ObjectIID());
        return collection;
    }
    ORMErrorFmt(Msg(msg::FieldNotFound), linkFieldName);
}

// ---------------------------------------------------------------- typed access

QString TORMObject::GetString(const QString& name) {
    int row = 0;
    return TypedColumn(name, ftString, row).GetasString(row);
}

int TORMObject::GetInteger(const QString& name) {
    // The 64-bit value is narrowed with static_cast, so values outside int do not keep their
    // value.
    return static_cast<int>(GetInt64(name));
}

qint64 TORMObject::GetInt64(const QString& name) {
    int row = 0;
    return TypedColumn(name, ftInteger, row).GetasInteger(row);
}

bool TORMObject::GetBoolean(const QString& name) {
    int row = 0;
    return TypedColumn(name, ftBoolean, row).GetasBoolean(row);
}

TDateTime TORMObject::GetDays(const QString& name) {
    int row = 0;
    return TypedColumn(name, ftDateTime, row).GetasDateTime(row);
}

QDateTime TORMObject::GetDateTime(const QString& name) {
    return DaysToDateTime(GetDays(name));
}

double TORMObject::GetFloat(const QString& name) {
    int row = 0;
    return TypedColumn(name, ftFloat, row).GetasFloat(row);
}

QByteArray TORMObject::GetBlob(const QString& name) {
    int row = 0;
    return TypedColumn(name, ftBlob, row).GetasBlob(row);
}

void TORMObject::SetString(const QString& name, const QString& value) {
    int row = 0;
    TORMColumnTableDef& column = TypedColumn(name, ftString, row);
    column.SetasString(row, value);
    MarkRowModified(column, row);
}

void TORMObject::SetInteger(const QString& name, qint64 value) {
    int row = 0;
    TORMColumnTableDef& column = TypedColumn(name, ftInteger, row);
    column.SetasInteger(row, value);
    MarkRowModified(column, row);
}

void TORMObject::SetBoolean(const QString& name, bool value) {
    int row = 0;
    TORMColumnTableDef& column = TypedColumn(name, ftBoolean, row);
    column.SetasBoolean(row, value);
    MarkRowModified(column, row);
}

void TORMObject::SetDays(const QString& name, TDateTime value) {
    int row = 0;
    TORMColumnTableDef& column = TypedColumn(name, ftDateTime, row);
    column.SetasDateTime(row, value);
    MarkRowModified(column, row);
}

void TORMObject::SetDateTime(const QString& name, const QDateTime& value) {
    SetDays(name, DateTimeToDays(value));
}

void TORMObject::SetFloat(const QString& name, double value) {
    int row = 0;
    TORMColumnTableDef& column = TypedColumn(name, ftFloat, row);
    column.SetasFloat(row, value);
    MarkRowModified(column, row);
}

void TORMObject::SetBlob(const QString& name, const QByteArray& value) {
    int row = 0;
    TORMColumnTableDef& column = TypedColumn(name, ftBlob, row);
    column.SetasBlob(row, value);
    MarkRowModified(column, row);
}

IORMObjectPtr TORMObject::GetObject(const QString& name) {
    const int row = RowForAccess();
    // Accepts a property name or a column name, but the column must be an item reference, which is
    // the only kind carrying an ObjectIID.
    const TFieldDef def = GetFieldDef(name);
    if (def.FieldType == ftUnknown) ORMErrorFmt(Msg(msg::FieldNotFound), name);
    if (def.ObjectIID.isEmpty()) ORMError(Msg(msg::TypeMismatch));
    const QString id = ColumnForAccess(def.FieldName).GetasString(row);
    TORMObjectPtr target;
    // The cached target is found by column name. When several entries match, the last one wins.
    for (const auto& cached : CashedObjects) {
        if (SameText(cached.ObjectName, def.FieldName)) target = AsORMObject(cached.ORMObject);
    }
    if (target) {
        target->Unfixed();
    } else {
        // A new target is opened with all its rows and cached, so later reads only move its pinned
        // row instead of querying again.
        target = ORMManager().NewORMObject(def.ObjectIID);
        target->Open();
        CashedObjects.push_back({def.FieldName, target});
    }
    // An empty or unknown ID leaves the target fixed with no row, so its Count is 0 and its Eof is
    // true.
    if (!id.isEmpty() && target->Find(kID, id)) {
        target->Fixed();
    } else {
        target->FixedEmpty();
    }
    return target;
}

void TORMObject::SetObject(const QString& name, const IORMObjectPtr& value) {
    const int row = RowForAccess();
    const TFieldDef def = GetFieldDef(name);
    if (def.FieldType == ftUnknown) ORMErrorFmt(Msg(msg::FieldNotFound), name);
    if (def.ObjectIID.isEmpty()) ORMError(Msg(msg::TypeMismatch));
    QString id;
    if (value) {
        // A non-null value must be of the referenced class. A null value clears the reference to
        // an empty ID.
        if (!SameText(value->ObjectIID(), def.ObjectIID)) ORMError(Msg(msg::TypeMismatch));
        id = value->GetID();
    }
    TORMColumnTableDef& column = ColumnForAccess(def.FieldName);
    column.SetasString(row, id);
    MarkRowModified(column, row);
    // The cached target is dropped, so the next GetObject pins the new row.
    std::erase_if(CashedObjects,
                  [&](const TCashedORMObject& c) { return SameText(c.ObjectName, def.FieldName); });
}

void TORMObject::GetFieldValue(const QString& name, QString& value) {
    value = GetString(name);
}
void TORMObject::GetFieldValue(const QString& name, int& value) {
    value = GetInteger(name);
}
void TORMObject::GetFieldValue(const QString& name, qint64& value) {
    value = GetInt64(name);
}
void TORMObject::GetFieldValue(const QString& name, bool& value) {
    value = GetBoolean(name);
}
void TORMObject::GetFieldValue(const QString& name, QDateTime& value) {
    value = GetDateTime(name);
}
void TORMObject::GetFieldValue(const QString& name, double& value) {
    value = GetFloat(name);
}
void TORMObject::GetFieldValue(const QString& name, QByteArray& value) {
    value = GetBlob(name);
}
void TORMObject::GetFieldValue(const QString& name, IORMObjectPtr& value) {
    value = GetObject(name);
}
void TORMObject::SetFieldValue(const QString& name, const QString& value) {
    SetString(name, value);
}
void TORMObject::SetFieldValue(const QString& name, const char* value) {
    SetString(name, QString::fromUtf8(value));
}
void TORMObject::SetFieldValue(const QString& name, qint64 value) {
    SetInteger(name, value);
}
void TORMObject::SetFieldValue(const QString& name, int value) {
    SetInteger(name, value);
}
void TORMObject::SetFieldValue(const QString& name, bool value) {
    SetBoolean(name, value);
}
void TORMObject::SetFieldValue(const QString& name, const QDateTime& value) {
    SetDateTime(name, value);
}
void TORMObject::SetFieldValue(const QString& name, double value) {
    SetFloat(name, value);
}
void TORMObject::SetFieldValue(const QString& name, const QByteArray& value) {
    SetBlob(name, value);
}
void TORMObject::SetFieldValue(const QString& name, const IORMObjectPtr& value) {
    SetObject(name, value);
}

// ---------------------------------------------------------------- text access

TFieldDef TORMObject::GetFieldDef(const QString& name) const {
    const_cast<TORMObject*>(this)->EnsureInitialized();
    // Matches on property name or column name, and the first match wins. Empty or unknown names
    // give a default-constructed definition.
    if (name.isEmpty()) return {};
    for (const auto& def : FFieldsDef) {
        if (SameText(def.PropName, name) || SameText(def.FieldName, name)) return def;
    }
    return {};
}

QString TORMObject::GetValue(const QString& name) {
    return GetFieldValue(GetFieldDef(name));
}

QString TORMObject::GetFieldValue(const TFieldDef& def) {
    // Reads the column by the definition's stored type and turns the value into text with the ORM
    // converters. The string and text types read directly.
    switch (def.FieldType) {
        case ftString:
        case ftText:
            return GetString(def.FieldName);
        case ftInteger:
            return ORMIntToStr(GetInt64(def.FieldName));
        case ftBoolean:
            return ORMBoolToStr(GetBoolean(def.FieldName));
        case ftDateTime:
            return ORMDateTimeToStr(GetDays(def.FieldName));
        case ftFloat:
            return ORMFloatToStr(GetFloat(def.FieldName));
        case ftBlob:
            return ORMBlobToStr(GetBlob(def.FieldName));
        default:
            return QString();
    }
}

void TORMObject::SetValue(const QString& name, const QString& text) {
    SetFieldValue(GetFieldDef(name), text);
}

void TORMObject::SetFieldValue(const TFieldDef& def, const QString& text) {
    // The reverse of GetFieldValue: the text is parsed with the ORM converter for the definition's
    // type, then written through the typed setter, which marks the row modified.
    switch (def.FieldType) {
        case ftString:
        case ftText:
            SetString(def.FieldName, text);
            break;
        case ftInteger:
            SetInteger(def.FieldName, ORMStrToInt(text));
            break;
        case ftBoolean:
            SetBoolean(def.FieldName, ORMStrToBool(text));
            break;
        case ftDateTime:
            SetDays(def.FieldName, ORMStrToDays(text));
            break;
        case ftFloat:
            SetFloat(def.FieldName, ORMStrToFloat(text));
            break;
        case ftBlob:
            SetBlob(def.FieldName, ORMStrToBlob(text));
            break;
        default:
            break;
    }
}

void TORMObject::SetRowValues(const std::vector<std::pair<QString, QString>>& fields) {
    EnsureInitialized();
    // Example: for fields ("Code","1"), ("Code","2") with two definitions matching Code, the first
    // value goes to the first definition and the second to the next one.
    std::vector<int> used(FFieldsDef.size(), 0);  // fields of the row already given to each definition
    for (const auto& [name, text] : fields) {
        if (name.isEmpty()) continue;
        // The first definition of that name that no earlier field of the row has taken.
        const TFieldDef* target = nullptr;
        for (size_t i = 0; i < FFieldsDef.size(); ++i) {
            const TFieldDef& def = FFieldsDef[i];
            if (!SameText(def.PropName, name) && !SameText(def.FieldName, name)) continue;
            if (used[i] == 0) {
                target = &def;
                used[i] = 1;
                break;
            }
        }
        if (target) SetFieldValue(*target, text);  // unknown names and surplus repeats are ignored
    }
}

// ---------------------------------------------------------------- class-level facts

QString TORMObject::TableName() const {
    return ClassType()->TableName();
}
QString TORMObject::InternalObjectIID() const {
    return ClassType()->IID();
}
TDataExcangeType TORMObject::ExchangeWay() const {
    return ClassType()->ExchangeWay();
}
int TORMObject::Priority() const {
    return ClassType()->Priority();
}
QString TORMObject::PreprocesValue(const QString& value) const {
    return ClassType()->PreprocesValue(value);
}

}  // namespace vela::store
