// VelaEntities: the user look-ups (by login, by setting, by login and password), the user's
// phone and chat accounts from the settings, and the online-operator bookkeeping.
#include "client/store/VelaEntities.h"
#include "client/store/orm_Manager.h"

namespace vela::store {

namespace {

const char kWrongLogin[] = "Неверные имя или пароль пользователя. Авторизация не выполнена.";
const char kNoOperator[] = "Оператор необнаружен.";

// OperatorLogin holds at most 10 characters; a longer login is stored cut, and found by its cut form.
QString StoredOperatorLogin(const QString& login) {
    return login.left(10);
}

template <class T>
std::shared_ptr<T> NewEntity() {
    return std::dynamic_pointer_cast<T>(ORMManager().NewORMObject(T::ClassInfo()->IID()));
}

// The value of the user's setting with exactly this name; empty when none. found tells whether it exists.
QString UserSetting(const IUsersPtr& user, const QString& name, bool* found = nullptr) {
    if (found) *found = false;
    IUserSettingsPtr settings = user->GetUserSettings();
    for (settings->First(); !settings->Eof(); settings->Next()) {
        if (settings->GetName() == name) {
            if (found) *found = true;
            return settings->GetValue();
        }
    }
    return {};
}

}  // namespace

IUsersPtr TUsers::GetUserByLogin(const QString& login) {
    Clear();
    auto users = NewEntity<TUsers>();
    users->Open();
    for (users->First(); !users->Eof(); users->Next()) {
        if (SameText(users->GetLogin(), login))
            return std::dynamic_pointer_cast<IUsers>(users->CurrentItem());
    }
    ORMError(QString::fromUtf8(kWrongLogin));
}

IUsersPtr TUsers::GetUserBySetting(const QString& name, const QString& value) {
    Clear();
    auto settings = NewEntity<TUserSettings>();
    settings->Where(UnionAND(
        {Compare(QStringLiteral("Name"), coEqual, name), Compare(QStringLiteral("Value"), coEqual, value)}));
    settings->Open();
    if (settings->IsEmpty()) return nullptr;
    const QString owner = settings->GetString(QStringLiteral("UserSettings_Users_S_ID"));
    Where(Compare(QStringLiteral("S_ID"), coEqual, owner));
    Open();
    if (IsEmpty()) return nullptr;
    return std::dynamic_pointer_cast<IUsers>(CurrentItem());
}

QString TUsers::GetSIP() {
    bool found = false;
    const QString value =
        UserSetting(std::dynamic_pointer_cast<IUsers>(Self()), QStringLiteral("sipuser"), &found);
    if (found) FSIP = value;
    return FSIP;
}

QString TUsers::GetJID() {
    bool found = false;
    const QString value =
        UserSetting(std::dynamic_pointer_cast<IUsers>(Self()), QStringLiteral("jabberuser"), &found);
    if (found) FJID = value;
    return FJID;
}

IUsersPtr TUsers::FindByLoginAndPassword(const QString& login, const QString& password) {
    Clear();
    // The database matches the column names without regard to case.
    Where(UnionAND({Compare(QStringLiteral("login"), coEqual, login),
                    Compare(QStringLiteral("password"), coEqual, password)}));
    Open();
    if (IsEmpty()) ORMError(QString::fromUtf8(kWrongLogin));
    First();
    return std::dynamic_pointer_cast<IUsers>(CurrentItem());
}

IUsersPtr TUsers::CheckLogin(const QString& login, const QString& password) {
    IUsersPtr user = FindByLoginAndPassword(login, password);
    RegisterOperator(user);
    return user;
}

IUsersPtr TUsers::CheckUnLogin(const QString& login, const QString& password) {
    IUsersPtr user = FindByLoginAndPassword(login, password);
    UnRegisterOperator(user);
    return user;
}

void TUsers::RegisterOperator(const IUsersPtr& user) {
    if (!user || user->IsEmpty() || user->GetUserType() != 1) return;
    auto operators = NewEntity<TTmpOperators>();
    operators->Where(
        Compare(QStringLiteral("OperatorLogin"), coEqual, StoredOperatorLogin(user->GetLogin())));
    operators->Open();
    if (operators->IsEmpty()) {
        operators->Append();
        operators->SetConnectedUserLogin(QString());
    }
    const QDateTime now = QDateTime::currentDateTime();
    operators->SetOperatorID(user->GetID());
    operators->SetOperatorLogin(user->GetLogin());
    operators->SetOnline(1);
    operators->SetLoginTime(now);
    operators->SetPingTime(now);
    operators->SetGroupName(UserSetting(user, QStringLiteral("jabberparticipantchat")));
    operators->SetOperatorJID(UserSetting(user, QStringLiteral("jabberuser")));
    operators->Commit();
}

void TUsers::UnRegisterOperator(const IUsersPtr& user) {
    if (!user || user->IsEmpty() || user->GetUserType() != 1) return;
    auto operators = NewEntity<TTmpOperators>();
    operators->Where(
        Compare(QStringLiteral("OperatorLogin"), coEqual, StoredOperatorLogin(user->GetLogin())));
    operators->Open();
    if (operators->IsEmpty()) return;
    operators->SetOnline(0);
    operators->SetDays(QStringLiteral("LoginTime"), 0);  // the zero date
    operators->SetPingTime(QDateTime::currentDateTime());
    operators->Commit();
}

ITmpOperatorsPtr TTmpOperators::GetOperatorByID(const QString& id) {
    Clear();
    Where(Compare(QStringLiteral("OperatorID"), coEqual, id));
    Open();
    if (IsEmpty()) ORMError(QString::fromUtf8(kNoOperator));
    First();
    return std::dynamic_pointer_cast<ITmpOperators>(CurrentItem());
}

ITmpOperatorsPtr TTmpOperators::GetOperatorByConnectedUserID(const QString& id) {
    // The table declares no column ConnectedUserID: the query fails with the database's error.
    Clear();
    Where(Compare(QStringLiteral("ConnectedUserID"), coEqual, id));
    Open();
    if (IsEmpty()) ORMError(QString::fromUtf8(kNoOperator));
    First();
    return std::dynamic_pointer_cast<ITmpOperators>(CurrentItem());
}

}  // namespace vela::store
