// Declarations of the test entities.
#include "TestEntities.h"

#include <sqlite3.h>

namespace storetest {

TORMClass TTOrganisations::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TTOrganisations>("TTOrganisations", TORMObject::ClassInfo())
            .Implements(kOrganisationsIID)
            .Table("Organisations", detNone)
            .Field("Name", ftString, 150)
            .Build();
    return &info;
}

TORMClass TTUsers::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TTUsers>("TTUsers", TORMObject::ClassInfo())
                                          .Implements(kUsersIID)
                                          .Table("Users", detNone)
                                          .Field("Login", ftString, 100)
                                          .Field("Password", ftString, 100)
                                          .Link("UserSettings", kUserSettingsIID)
                                          .Field("Active", ftBoolean)
                                          .Field("UserType", ftInteger, 10)
                                          .Ref("Organisation", kOrganisationsIID)
                                          .Link("ServicesOnUser", kServicesOnUserIID)
                                          .Field("Photo", ftText)
                                          .Build();
    return &info;
}

TORMClass TTUserSettings::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TTUserSettings>("TTUserSettings", TORMObject::ClassInfo())
                                          .Implements(kUserSettingsIID)
                                          .Table("UserSettings", detNone)
                                          .Field("Name", ftString, 50)
                                          .Field("Value", ftString, 255)
                                          .Build();
    return &info;
}

TORMClass TTServicesOnUser::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TTServicesOnUser>("TTServicesOnUser", TORMObject::ClassInfo())
            .Implements(kServicesOnUserIID)
            .Table("ServicesOnUser", detNone)
            .Field("Service", ftString, 150)
            .Field("Price", ftFloat)
            .Build();
    return &info;
}

TORMClass TTKinds::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TTKinds>("TTKinds", TORMObject::ClassInfo())
                                          .Implements(kKindsIID)
                                          .Table("Kinds", detTwoWay)
                                          .Field("Str", ftString, 20)
                                          .Field("Memo", ftText)
                                          .Field("Num", ftInteger)
                                          .Field("Flag", ftBoolean)
                                          .Field("Stamp", ftDateTime)
                                          .Field("Amount", ftFloat)
                                          .Field("Data", ftBlob)
                                          .Build();
    return &info;
}

TORMClass TTChangesLog::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TTChangesLog>("TTChangesLog", TORMObject::ClassInfo())
                                          .Implements(kChangesLogIID)
                                          .Table("ChangesLog", detNone)
                                          .Field("TableOfChange", ftString, 50)
                                          .Field("IDOfChange", ftString, 36)
                                          .Field("ExchangeSign", ftInteger)
                                          .Build();
    return &info;
}

void RegisterTestClasses() {
    TORMmanager& m = ORMManager();
    m.RegisterORMObject(TTOrganisations::ClassInfo());
    m.RegisterORMObject(TTUsers::ClassInfo());
    m.RegisterORMObject(TTUserSettings::ClassInfo());
    m.RegisterORMObject(TTServicesOnUser::ClassInfo());
    m.RegisterORMObject(TTKinds::ClassInfo());
    m.RegisterORMObject(TTChangesLog::ClassInfo());
}

std::vector<QString> QueryColumn(const QString& sql) {
    std::vector<QString> out;
    TORMStatement st(ORMManager().DB.Handle(), sql);
    while (st.Step()) {
        if (sqlite3_column_type(st.Handle(), 0) == SQLITE_NULL) {
            out.push_back(QStringLiteral("<null>"));
        } else {
            out.push_back(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.Handle(), 0))));
        }
    }
    return out;
}

int CountRows(const QString& table, const QString& where) {
    const QString sql = QStringLiteral("select count(*) from ") + table +
                        (where.isEmpty() ? QString() : QStringLiteral(" where ") + where);
    return QueryColumn(sql).at(0).toInt();
}

}  // namespace storetest
