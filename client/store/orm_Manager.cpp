// orm_Manager: the manager: registry, start-up, properties and the exchange hook.
#include "client/store/orm_Manager.h"

#include "common/BaseLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <array>

namespace vela::store {

namespace {

// Process-wide manager, created on the first ORMManager call and deleted and reset to null by
// FreeORMManager. A later ORMManager call then builds a fresh manager whose registry holds only
// the properties class.
TORMmanager* gManager = nullptr;

// Builds the ObjectNotDefined message around the IID or table name that NewORMObject or
// NewORMObjectByName could not resolve.
QString ObjectNotDefined(const QString& what) {
    return FormatMessage(msg::ObjectNotDefined, what);
}

}  // namespace

TORMmanager& ORMManager() {
    if (!gManager) gManager = new TORMmanager();
    return *gManager;
}

void FreeORMManager() {
    // The manager stays reachable through ORMManager() while it shuts its exchange down.
    if (!gManager) return;
    // Before anything is released, the exchange is detached from its client handler and its
    // pending change-log rows are written. A failure in either step is only logged, so the manager
    // is still freed.
    if (gManager->ExchangeManager) {
        try {
            gManager->ExchangeManager->AssignClientHandler(nullptr);
            gManager->ExchangeManager->CommitChanges();
        } catch (const std::exception& e) {
            WriteLog(QStringLiteral("ORMManager"), QString::fromUtf8(e.what()));
        }
    }
    // The exchange is released first, while Props and DB are still alive. The properties object
    // goes next, and DB and the remaining members go with the delete.
    gManager->ExchangeManager.reset();
    gManager->Props.reset();
    delete gManager;
    gManager = nullptr;
}

TORMmanager::TORMmanager() {
    DBFilePath = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the platform reports no documents location.
    if (DBFilePath.isEmpty()) DBFilePath = QDir::homePath();
    // cleanPath removes any trailing separator, so exactly one '/' ends the path. MakeDBFileName
    // appends the base name directly after it.
    DBFilePath = QDir::cleanPath(DBFilePath) + QLatin1Char('/');
    // The properties class is registered first, so its table is listed, hashed and
    // structure-checked like any entity's.
    RegisterORMObject(TORMDBProperties::ClassInfo());
    Props = std::make_shared<TORMDBProperties>();
    // gManager is still null while this constructor runs, so the manager is passed in directly.
    // Calling ORMManager() at this point would build a second manager.
    Props->Initialize(*this);
}

TORMmanager::~TORMmanager() = default;

// ---------------------------------------------------------------- registry

void TORMmanager::RegisterORMObject(TORMClass cls) {
    // A class for which InheritsFrom reports an already registered class takes that entry's place,
    // keeping its position in List. Only the first such entry is replaced. Any other class is
    // appended, so registration order decides table order, hash text and the first match in
    // lookups.
    for (auto& registered : List) {
        if (cls->InheritsFrom(registered)) {
            registered = cls;
            return;
        }
    }
    List.push_back(cls);
}

void TORMmanager::LoadFieldsDef(TORMClass cls, TFieldDefs& list) const {
    // The list is rebuilt from scratch: first this class's own columns, then back-reference
    // columns that other classes' link declarations put into this table.
    list.clear();
    for (const TORMPropertyDecl* property : cls->AllProperties()) {
        for (const auto& attribute : property->Attributes) {
            if (const auto* f = std::get_if<ORMFieldDef>(&attribute)) {
                TFieldDef def;
                def.PropName = property->Name;
                def.FieldName = cls->PreprocesValue(f->Name);
                def.IndexName = cls->PreprocesValue(f->Index);
                def.OldFieldNames = cls->PreprocesValue(f->OldNames);
                def.DefValue = cls->PreprocesValue(f->Default);
                def.FieldType = f->Type;
                def.Size = f->Size;
                def.Encrypt = f->Encrypt;
                def.Header = cls->PreprocesValue(f->Header);
                list.push_back(std::move(def));
            } else if (const auto* r = std::get_if<ORMItemRef>(&attribute)) {
                TFieldDef def;
                def.PropName = property->Name;
                def.FieldName = cls->PreprocesValue(r->FieldName);
                def.FieldType = ftString;
                def.Size = 36;
                def.ObjectIID = cls->PreprocesValue(r->ClassIID);
                def.Header = cls->PreprocesValue(r->Header);
                list.push_back(std::move(def));
            }
        }
    }
    // Every registered class is scanned for link declarations aimed at this class. The IID is
    // compared here as plain text, unlike GetORMClassByIID, which compares parsed UUIDs.
    const QString iid = cls->IID();
    for (TORMClass owner : List) {
        for (const TORMPropertyDecl* property : owner->AllProperties()) {
            for (const auto& attribute : property->Attributes) {
                const auto* link = std::get_if<ORMLinkDef>(&attribute);
                if (!link || link->IID != iid) continue;
                TFieldDef def;
                // Example: link field Items declared in the class with table Orders gives column
                // Items_Orders_S_ID and index Items_Orders_S_ID_Index. GetLinkTable builds the
                // same name when it opens the collection.
                def.FieldName =
                    link->FieldName + QLatin1Char('_') + owner->TableName() + QStringLiteral("_S_ID");
                def.IndexName = def.FieldName + QStringLiteral("_Index");
                def.FieldType = ftString;
                def.Size = 36;
                def.Header = cls->PreprocesValue(link->Header);
                list.push_back(std::move(def));
            }
        }
    }
}

TFieldDefs TORMmanager::FieldsDefOf(TORMClass cls) const {
    TFieldDefs list;
    LoadFieldsDef(cls, list);
    return list;
}

TORMClass TORMmanager::GetORMClassByIID(const QString& iid) const {
    // An IID that does not parse as a UUID gives nullptr. Parsing lets differently written forms
    // of the same UUID match.
    const QUuid wanted(iid);
    if (wanted.isNull()) return nullptr;
    for (TORMClass cls : List) {
        // The Parent chain is walked as well, so an ancestor's IID resolves to the first
        // registered class descending from it, and the registered class is returned rather than
        // the matching level.
        for (TORMClass level = cls; level; level = level->Parent) {
            if (QUuid(level->IID()) == wanted) return cls;
        }
    }
    return nullptr;
}

TORMClass TORMmanager::GetORMClass(const QString& tableName) const {
    for (TORMClass cls : List) {
        for (TORMClass level = cls; level; level = level->Parent) {
            // Levels without their own table name are skipped. Otherwise the lookup follows the
            // same chain walk and first-match rule as GetORMClassByIID.
            if (level->HasTableName() && SameText(level->TableName(), tableName)) return cls;
        }
    }
    return nullptr;
}

TORMObjectPtr TORMmanager::NewORMObject(const QString& iid) {
    TORMClass cls = GetORMClassByIID(iid);
    // An unknown IID is reported through ORMError with the ObjectNotDefined message. A resolved
    // class is created and given this manager's field definitions.
    if (!cls) ORMError(ObjectNotDefined(iid));
    TORMObjectPtr object = cls->Create();
    object->Initialize(*this);
    return object;
}

TORMObjectPtr TORMmanager::NewORMObjectByName(const QString& tableName) {
    TORMClass cls = GetORMClass(tableName);
    if (!cls) ORMError(ObjectNotDefined(tableName));
    TORMObjectPtr object = cls->Create();
    object->Initialize(*this);
    return object;
}

// Returns the same object as NewORMObject, typed as the interface.
IORMObjectPtr TORMmanager::NewObject(const QString& iid) {
    return NewORMObject(iid);
}

IORMObjectPtr TORMmanager::NewObjectByName(const QString& tableName) {
    return NewORMObjectByName(tableName);
}

void TORMmanager::GetTablesNames(QStringList& list) const {
    list.clear();
    for (TORMClass cls : List)
        list << cls->TableName();
}

void TORMmanager::GetSortTablesNames(QStringList& list) const {
    // stable_sort sorts by ascending Priority, and classes of equal priority keep their
    // registration order.
    std::vector<TORMClass> sorted = List;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](TORMClass a, TORMClass b) { return a->Priority() < b->Priority(); });
    list.clear();
    for (TORMClass cls : sorted)
        list << cls->TableName();
}

// ---------------------------------------------------------------- database

QString TORMmanager::MakeDBFileName(const QString& name) {
    // SQLite's in-memory name passes through unchanged, and DropBase then removes nothing.
    if (name == QLatin1String(":memory:")) {
        FDBFileName = name;
    } else {
        // Only the base name survives. For example, "data/shop.v2.db" becomes DBFilePath +
        // "shop.v2.s3db", so any folder given in the name is ignored.
        FDBFileName = DBFilePath + QFileInfo(name).completeBaseName() + QStringLiteral(".s3db");
    }
    return FDBFileName;
}

void TORMmanager::DropBase(const QString& name) {
    // MakeDBFileName also stores the result in FDBFileName, so dropping a base changes
    // FullDBFileName as a side effect.
    const QString file = MakeDBFileName(name);
    if (file != QLatin1String(":memory:") && QFile::exists(file)) QFile::remove(file);
}

void TORMmanager::Start(const QString& dbFileName) {
    // The database must be open, and the properties read, before IsORMDatabase can tell whether
    // this file was set up by the store before.
    DB.Open(MakeDBFileName(dbFileName));
    FStarted = true;
    Props->ReadProperties();
    if (Props->IsORMDatabase) {
        const quint32 hash = GetMetadataHash();
        // The structure is checked again only when the declared metadata hash differs from the
        // stored one. The new hash is then stored and the properties are reread.
        if (hash != LoadMetadataHash()) {
            UpdateDatabaseStructure();
            Props->SetPropValue(QString::fromLatin1(kMetadataHash), QString::number(hash));
            Props->ReadProperties();
        }
    } else {
        // A new database: the real hash is stored by the next start, after one more check.
        UpdateDatabaseStructure();
        Props->SetPropValue(QString::fromLatin1(kMetadataHash), QStringLiteral("0"));
        Props->ReadProperties();
    }
}

quint32 TORMmanager::LoadMetadataHash() {
    // A database not yet set up by the store reports 0 without reading any property.
    if (!Props->IsORMDatabase) return 0;
    const QString text = Props->GetPropValue(QString::fromLatin1(kMetadataHash), QStringLiteral("0"));
    bool ok = false;
    // Surrounding whitespace is ignored. The value is parsed as a 64-bit number and cut to 32
    // bits, so "4294967295" and "-1" both give 0xFFFFFFFF. Text that does not parse throws
    // ORMException.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok) throw ORMException(-1, FormatMessage(msg::ConversionError, text));
    return static_cast<quint32>(value);
}

quint32 TORMmanager::GetMetadataHash() const {
    QString text;
    for (TORMClass cls : List) {
        // The hashed text lists each registered class's table name followed by its field
        // definitions, one per CRLF-terminated line. Reordering registrations or declarations, or
        // changing any attribute, changes the hash and triggers a structure update at the next
        // Start.
        text += cls->TableName() + QStringLiteral("\r\n");
        for (const TFieldDef& def : FieldsDefOf(cls))
            text += def.toString() + QStringLiteral("\r\n");
    }
    return MetadataCRC(text);
}

quint32 MetadataCRC(const QString& text) {
    // The 256-entry table is built once, on first use, by the usual bitwise reduction with the
    // reflected polynomial.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The CRC starts at 0 and gets no final inversion, so empty text hashes to 0.
    quint32 crc = 0;
    for (QChar ch : text) {
        const char16_t unit = ch.unicode();
        // Each UTF-16 code unit is fed low byte first, then high byte.
        for (quint8 b : {static_cast<quint8>(unit & 0xFF), static_cast<quint8>(unit >> 8)}) {
            crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
        }
    }
    return crc;
}

void TORMmanager::UpdateDatabaseStructure() {
    UpdateDBStructureLog.clear();
    // Tables are checked in registration order. Because the properties class is among them, Props
    // is reread afterwards to see its corrected table.
    for (TORMClass cls : List)
        CheckAndCorrectTableStructure(cls);
    Props->ReadProperties();
}

void TORMmanager::CheckAndCorrectTableStructure(TORMClass cls) {
    const QString table = cls->TableName();
    // BuildTableScript compares the declared columns with the table's current columns and adds its
    // notes to UpdateDBStructureLog. An empty script means nothing needs to change.
    const QString script =
        BuildTableScript(table, FieldsDefOf(cls), DB.TableColumns(table), UpdateDBStructureLog);
    if (script.isEmpty()) return;
    SQL_Log += script;
    // A failing script is rolled back and not reported; the table keeps its old structure.
    DB.ExecuteScript(script);
}

void TORMmanager::ServiceFunction(TServiceFunction function) {
    QString script;
    // sfRealDeleteItemsFromDB physically removes the rows marked S_Deleted from each registered
    // table. Any other value clears the marked rows of ChangesLog only.
    if (function == sfRealDeleteItemsFromDB) {
        for (TORMClass cls : List) {
            script += QStringLiteral("delete from ") + cls->TableName() +
                      QStringLiteral(" where S_Deleted\r\nGO\r\n");
        }
    } else {
        script = QStringLiteral("delete from ChangesLog where S_Deleted\r\nGO\r\n");
    }
    DB.ExecuteScript(script);
}

// ---------------------------------------------------------------- properties

QString TORMmanager::GetSettings(const QString& name) {
    // A missing property reads as an empty string.
    return Props->GetPropValue(name, QString());
}

void TORMmanager::SetSettings(const QString& name, const QString& value) {
    Props->SetPropValue(name, value);
}

QString TORMmanager::GetServerURL() {
    return Props->GetPropValue(QString::fromLatin1(kServerURLProperty), {});
}

void TORMmanager::SetServerURL(const QString& url) {
    Props->SetPropValue(QString::fromLatin1(kServerURLProperty), url);
    // The URL is stored in the properties first and passed on only when an exchange component is
    // attached.
    if (ExchangeManager) ExchangeManager->SetServerURL(url);
}

// ---------------------------------------------------------------- exchange hook

void TORMmanager::SetExchangeManager(std::shared_ptr<IORMExchangeHook> exchange) {
    ExchangeManager = std::move(exchange);
}

void TORMmanager::RegisterChange(const QString& table, const QString& id, int flag, bool isNew) {
    // A change is dropped silently when reporting is disabled, no exchange is attached, the table
    // is not registered, or the class exchanges only from the server.
    if (!FAllowRegisterChanges || !ExchangeManager) return;
    TORMClass cls = GetORMClass(table);
    if (!cls) return;
    const TDataExcangeType way = cls->ExchangeWay();
    if (way == detToServer || way == detTwoWay) ExchangeManager->RegisterChange(table, id, flag, isNew);
}

bool TORMmanager::ExecuteExchange() {
    // Returns false without contacting the exchange when reporting is disabled or no exchange is
    // attached.
    if (!FAllowRegisterChanges || !ExchangeManager) return false;
    return ExchangeManager->Execute();
}

void TORMmanager::ExecuteFirstLoad() {
    if (ExchangeManager) ExchangeManager->FirstLoad();
}

void TORMmanager::AssignClientHandler(TORMClientHandler handler) {
    if (ExchangeManager) ExchangeManager->AssignClientHandler(std::move(handler));
}

}  // namespace vela::store
