// Entities declared for the store's tests: users with settings and services (links), an
// organisation (reference), a table with one column of every type, and a change log.
#pragma once

#include "client/store/orm_Manager.h"

#include <QString>
#include <filesystem>
#include <ostream>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace storetest {

using namespace vela::store;

inline const QString kOrganisationsIID = QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000001}");
inline const QString kUsersIID = QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000002}");
inline const QString kUserSettingsIID = QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000003}");
inline const QString kServicesOnUserIID = QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000004}");
inline const QString kKindsIID = QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000005}");
inline const QString kChangesLogIID = QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000006}");

class TTOrganisations : public TORMObject {
    VELA_ORM_OBJECT(TTOrganisations)
};

class TTUsers : public TORMObject {
    VELA_ORM_OBJECT(TTUsers)
};

class TTUserSettings : public TORMObject {
    VELA_ORM_OBJECT(TTUserSettings)
};

class TTServicesOnUser : public TORMObject {
    VELA_ORM_OBJECT(TTServicesOnUser)
};

// One column of every type; exchanged both ways, so its commits are reported.
class TTKinds : public TORMObject {
    VELA_ORM_OBJECT(TTKinds)
};

class TTChangesLog : public TORMObject {
    VELA_ORM_OBJECT(TTChangesLog)
};

// Registers the test classes in the order above (after the properties class).
void RegisterTestClasses();

// Records what the manager forwards to the exchange component.
struct RecordingExchange : IORMExchangeHook {
    struct Change {
        QString table, id;
        int flag;
        bool isNew;
    };
    std::vector<Change> changes;
    int commits = 0;
    QString url;
    void RegisterChange(const QString& table, const QString& id, int flag, bool isNew) override {
        changes.push_back({table, id, flag, isNew});
    }
    bool Execute() override { return true; }
    void FirstLoad() override {}
    void SetServerURL(const QString& u) override { url = u; }
    void AssignClientHandler(TORMClientHandler) override {}
    void CommitChanges() override { ++commits; }
};

// Runs SQL on the store's connection and returns the first column of every row as text
// ("<null>" for null).
std::vector<QString> QueryColumn(const QString& sql);
int CountRows(const QString& table, const QString& where = {});

template <class T>
std::shared_ptr<T> New() {
    auto object = std::dynamic_pointer_cast<T>(ORMManager().NewORMObject(T::ClassInfo()->IID()));
    return object;
}

}  // namespace storetest
