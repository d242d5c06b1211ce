// orm_Properties: TORMDBProperties, the store's own named properties kept in "S_Properties".
#pragma once

#include "client/store/orm_Objects.h"

#include <QString>
#include <QStringList>

namespace vela::store {

class TORMDBProperties : public TORMObject {
    VELA_ORM_OBJECT(TORMDBProperties)
public:
    QString GetName() { return GetString("Name"); }
    void SetName(const QString& value) { SetString("Name", value); }
    QString GetValueText() { return GetString("Value"); }
    void SetValueText(const QString& value) { SetString("Value", value); }

    // Lists the tables, opens the properties table when present and reads "Version".
    void ReadProperties();
    // The first row whose Name equals the name (Latin case ignored), else the default.
    QString GetPropValue(const QString& name, const QString& defaultValue = {});
    // Finds or appends the row, sets Value and Name, commits at once.
    void SetPropValue(const QString& name, const QString& value);

    bool IsORMDatabase = false;  // a table "S_Properties" exists
    QStringList TablesList;      // tables present in the database
    int DBVersion = -1;
};

inline constexpr const char* kPropertiesTable = "S_Properties";
inline constexpr const char* kMetadataHash = "MetadataHash";
inline constexpr const char* kServerURLProperty = "soap_server_url";

}  // namespace vela::store
