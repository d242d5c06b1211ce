// The domain entities: tables and columns as declared, registration order, user look-ups, the
// user's accounts from the settings, online operators, references and cascading deletion.
#include "exchange_test_fixture.h"

using namespace exchangetest;

namespace {

// Column names and declared types of a table, in table order.
QStringList Columns(const QString& table) {
    QStringList out;
    for (const TDBColumnInfo& c : ORMManager().DB.TableColumns(table)) {
        out << c.Name + " " + c.BaseType +
                   (c.BaseType == "NVARCHAR" ? QString("(%1)").arg(c.Length) : QString());
    }
    return out;
}

const QStringList kBase = {"S_ID NVARCHAR(36)", "S_IsGroup BOOLEAN",  "S_ParentID NVARCHAR(36)",
                           "S_Deleted BOOLEAN", "S_Modified BOOLEAN", "S_Descr NVARCHAR(100)"};

struct TableCase {
    const char* table;
    QStringList own;
    QStringList foreign;
};

template <class I>
std::shared_ptr<I> NewEntity(const char* iid) {
    return std::dynamic_pointer_cast<I>(ORMManager().NewObject(QString::fromLatin1(iid)));
}

}  // namespace

TEST_F(ExchangeFixture, TablesAreRegisteredInOrderWithTheirColumns) {
    QStringList tables;
    ORMManager().GetTablesNames(tables);
    EXPECT_EQ(
        tables,
        QStringList(
            {"S_Properties",  "Organisations",         "Users",          "UserSettings", "ServicesObjects",
             "Services",      "ObjectsOnOrganisation", "ServicesOnUser", "Incidents",    "Statistics",
             "Registrations", "ObjectsOnRegistration", "History",        "Informations", "TmpOperators",
             "TmpMessages",   "RecoveryPassword",      "UsersStatus",    "Diagnostics",  "ChangesLog"}));

    const std::vector<TableCase> cases = {
        {"Organisations", {"Name NVARCHAR(150)"}, {}},
        {"Users",
         {"Login NVARCHAR(100)", "Password NVARCHAR(100)", "FIO NVARCHAR(200)", "EMail NVARCHAR(200)",
          "PhoneNumber NVARCHAR(50)", "Position NVARCHAR(200)", "Active BOOLEAN", "UserType INT",
          "Organisation NVARCHAR(36)", "Photo TEXT"},
         {}},
        {"UserSettings",
         {"Name NVARCHAR(50)", "Value NVARCHAR(255)"},
         {"UserSettings_Users_S_ID NVARCHAR(36)"}},
        {"ServicesObjects", {"ObjectType INT", "Name NVARCHAR(150)"}, {}},
        {"Services", {"Name NVARCHAR(150)", "Description TEXT", "Visibility BOOLEAN"}, {}},
        {"ObjectsOnOrganisation",
         {"ServicesObject NVARCHAR(36)", "RegNumber NVARCHAR(150)"},
         {"ObjectsOnOrganisation_Organisations_S_ID NVARCHAR(36)"}},
        {"ServicesOnUser",
         {"Service NVARCHAR(36)", "Price FLOAT", "BeginDate TIMESTAMP", "EndDate TIMESTAMP",
          "ObjectOnOrganisation NVARCHAR(36)"},
         {"ServicesOnUser_Users_S_ID NVARCHAR(36)"}},
        {"Incidents",
         {"Date TIMESTAMP", "Number NVARCHAR(15)", "Subject NVARCHAR(255)", "Author NVARCHAR(36)",
          "Performer NVARCHAR(36)", "State NVARCHAR(20)", "Service NVARCHAR(36)",
          "ObjectOnOrganisation NVARCHAR(36)", "Question TEXT", "Solution NVARCHAR(0)"},
         {}},
        {"Statistics",
         {"Date TIMESTAMP", "User NVARCHAR(36)", "Service NVARCHAR(36)", "ObjectOnOrganisation NVARCHAR(36)",
          "CallsQuantity INT", "CallsDuration FLOAT", "MessagesQuantity INT", "IncidentsQuantity INT",
          "IncidentsClose INT"},
         {}},
        {"Registrations",
         {"StartTime TIMESTAMP", "CompletionTime TIMESTAMP", "Completed BOOLEAN",
          "Organisation NVARCHAR(150)", "INN NVARCHAR(150)", "KPP NVARCHAR(150)", "FIO NVARCHAR(255)",
          "PhoneNumber NVARCHAR(50)", "EMail NVARCHAR(200)", "Position NVARCHAR(200)", "City NVARCHAR(255)",
          "Address NVARCHAR(255)", "ShoppingCenter NVARCHAR(255)", "RegistrationNumberOKRA NVARCHAR(255)",
          "Comment NVARCHAR(255)", "Login NVARCHAR(150)"},
         {}},
        {"ObjectsOnRegistration",
         {"ObjectType INT", "Name NVARCHAR(150)", "RegNumber NVARCHAR(150)"},
         {"ObjectsOnRegistration_Registrations_S_ID NVARCHAR(36)"}},
        {"History",
         {"Date TIMESTAMP", "AuthorID NVARCHAR(50)", "PerformerID NVARCHAR(50)", "MessageType INT",
          "Text TEXT"},
         {}},
        {"Informations",
         {"Date TIMESTAMP", "InfoType INT", "Text TEXT", "Image TEXT", "Subject NVARCHAR(150)"},
         {}},
        {"TmpOperators",
         {"OperatorLogin NVARCHAR(10)", "LoginTime TIMESTAMP", "PingTime TIMESTAMP",
          "ConnectedUserLogin NVARCHAR(10)", "GroupName NVARCHAR(100)", "OperatorID NVARCHAR(100)",
          "Online INT", "OperatorJID NVARCHAR(255)"},
         {}},
        {"TmpMessages",
         {"MsgText TEXT", "MsgFrom NVARCHAR(100)", "MsgTo NVARCHAR(100)", "MsgDate TIMESTAMP",
          "MsgFromID NVARCHAR(38)"},
         {}},
        {"RecoveryPassword",
         {"StartTime TIMESTAMP", "CompletionTime TIMESTAMP", "Completed BOOLEAN",
          "Organisation NVARCHAR(255)", "FIO NVARCHAR(200)", "PhoneNumber NVARCHAR(50)",
          "EMail NVARCHAR(200)", "Login NVARCHAR(100)", "Comment TEXT"},
         {}},
        {"UsersStatus",
         {"Login NVARCHAR(100)", "LastLoginTime TIMESTAMP", "LastPingTime TIMESTAMP", "Status INT",
          "ProductName NVARCHAR(200)", "ProductVersion NVARCHAR(200)"},
         {}},
        {"Diagnostics",
         {"FIO NVARCHAR(255)", "Email NVARCHAR(200)", "PhoneNumber NVARCHAR(50)", "Completed BOOLEAN",
          "StartTime TIMESTAMP", "CompletionTime TIMESTAMP", "TextDiagnostics TEXT"},
         {}},
        {"ChangesLog",
         {"DateOfChange TIMESTAMP", "TableOfChange NVARCHAR(50)", "IDOfChange NVARCHAR(36)",
          "FlagOfChange INT", "ExchangeSign INT"},
         {}},
    };
    for (const TableCase& c : cases) {
        EXPECT_EQ(Columns(c.table), c.own + kBase + c.foreign) << c.table;
        EXPECT_EQ(ORMManager().GetORMClass(c.table)->ExchangeWay(), detNone) << c.table;
    }

    // The worked example of a new database, byte for byte.
    EXPECT_TRUE(ORMManager().SQL_Log.contains(
        "Create table UserSettings (\r\nName NVARCHAR(50),\r\nValue NVARCHAR(255),\r\nS_ID NVARCHAR(36),\r\n"
        "S_IsGroup BOOLEAN,\r\nS_ParentID NVARCHAR(36),\r\nS_Deleted BOOLEAN,\r\nS_Modified BOOLEAN,\r\n"
        "S_Descr NVARCHAR(100),\r\nUserSettings_Users_S_ID NVARCHAR(36))\r\nGO\r\n"
        "create index UserSettings_ID on UserSettings(S_ID)\r\nGO\r\n"
        "create index UserSettings_Users_S_ID_Index on UserSettings(UserSettings_Users_S_ID)\r\nGO\r\n"));
    EXPECT_TRUE(
        ORMManager().SQL_Log.contains("create index TableOfChangeIndex on ChangesLog(TableOfChange)"));
}

TEST_F(ExchangeFixture, EntitiesAreMadeByTheirInterfaceIdentifiers) {
    const std::vector<std::pair<const char*, const char*>> iids = {
        {kIID_IOrganisations, "Organisations"},
        {kIID_IUsers, "Users"},
        {kIID_IUserSettings, "UserSettings"},
        {kIID_IServicesObjects, "ServicesObjects"},
        {kIID_IServices, "Services"},
        {kIID_IObjectsOnOrganisation, "ObjectsOnOrganisation"},
        {kIID_IServicesOnUser, "ServicesOnUser"},
        {kIID_IIncidents, "Incidents"},
        {kIID_IStatistics, "Statistics"},
        {kIID_IRegistrations, "Registrations"},
        {kIID_IObjectsOnRegistration, "ObjectsOnRegistration"},
        {kIID_IHistory, "History"},
        {kIID_IInformations, "Informations"},
        {kIID_ITmpOperators, "TmpOperators"},
        {kIID_ITmpMessages, "TmpMessages"},
        {kIID_IRecoveryPassword, "RecoveryPassword"},
        {kIID_IUsersStatus, "UsersStatus"},
        {kIID_IDiagnostics, "Diagnostics"},
        {kIID_IORMChangeslog, "ChangesLog"}};
    for (const auto& [iid, table] : iids) {
        auto object = std::dynamic_pointer_cast<TORMObject>(ORMManager().NewObject(QString::fromLatin1(iid)));
        ASSERT_TRUE(object) << iid;
        EXPECT_EQ(object->TableName(), table);
        EXPECT_EQ(object->ObjectIID(), QString::fromLatin1(iid));
    }
    EXPECT_EQ(QString::fromLatin1(kIID_IUsers), "{68C390CA-615F-4EE0-8C7B-0C4953D9995E}");
}

class ExchangeUsers : public ExchangeFixture {
protected:
    // A user with the given settings; returns it opened on its row.
    IUsersPtr MakeUser(const QString& login, const QString& password, int type,
                       const std::vector<std::pair<QString, QString>>& settings = {}) {
        auto users = NewEntity<IUsers>(kIID_IUsers);
        users->Append();
        users->SetLogin(login);
        users->SetPassword(password);
        users->SetUserType(type);
        users->Commit();
        auto list = users->GetUserSettings();
        for (const auto& [name, value] : settings) {
            list->Append();
            list->SetName(name);
            list->SetValue(value);
        }
        list->Commit();
        return users;
    }
};

TEST_F(ExchangeUsers, GetUserByLoginIgnoresLatinCase) {
    MakeUser("Ivanov", "pw", 0);
    auto finder = NewEntity<IUsers>(kIID_IUsers);
    IUsersPtr user = finder->GetUserByLogin("iVANOV");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->Count(), 1);
    EXPECT_EQ(user->GetLogin(), "Ivanov");
    try {
        finder->GetUserByLogin("petrov");
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.Message(),
                  QString::fromUtf8("Неверные имя или пароль пользователя. Авторизация не выполнена."));
    }
}

TEST_F(ExchangeUsers, AccountsFromTheSettingsAndLookUpBySetting) {
    IUsersPtr user = MakeUser("ivanov", "pw", 0, {{"sipuser", "1001"}, {"jabberuser", "ivanov@chat"}});
    EXPECT_EQ(user->GetSIP(), "1001");
    EXPECT_EQ(user->GetJID(), "ivanov@chat");
    IUsersPtr plain = MakeUser("petrov", "pw", 0, {{"SIPUSER", "x"}});
    EXPECT_EQ(plain->GetSIP(), "");  // the name must match exactly
    EXPECT_EQ(plain->GetJID(), "");

    auto finder = NewEntity<IUsers>(kIID_IUsers);
    IUsersPtr found = finder->GetUserBySetting("sipuser", "1001");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetLogin(), "ivanov");
    auto other = NewEntity<TUsers>(kIID_IUsers);
    EXPECT_EQ(other->GetUserBySetting("sipuser", "9999"), nullptr);
    EXPECT_FALSE(other->Active());
}

TEST_F(ExchangeUsers, OperatorsAreRegisteredOnceAndTakenOff) {
    MakeUser("operator_login_12", "pw", 1, {{"jabberparticipantchat", "group"}, {"jabberuser", "op@chat"}});
    auto users = NewEntity<IUsers>(kIID_IUsers);
    IUsersPtr op = users->CheckLogin("operator_login_12", "pw");
    users->CheckLogin("operator_login_12", "pw");
    EXPECT_EQ(CountRows("TmpOperators"), 1);
    auto operators = NewEntity<ITmpOperators>(kIID_ITmpOperators);
    operators->Open();
    ASSERT_EQ(operators->Count(), 1);
    EXPECT_EQ(operators->GetOperatorLogin(), "operator_l");  // cut to the column's 10 characters
    EXPECT_EQ(operators->GetOnline(), 1);
    EXPECT_EQ(operators->GetGroupName(), "group");
    EXPECT_EQ(operators->GetOperatorJID(), "op@chat");
    EXPECT_EQ(operators->GetOperatorID(), op->GetID());

    auto byId = NewEntity<ITmpOperators>(kIID_ITmpOperators)->GetOperatorByID(op->GetID());
    EXPECT_EQ(byId->GetOperatorLogin(), "operator_l");
    EXPECT_THROW(NewEntity<ITmpOperators>(kIID_ITmpOperators)->GetOperatorByID("none"), ORMException);
    EXPECT_ANY_THROW(NewEntity<ITmpOperators>(kIID_ITmpOperators)->GetOperatorByConnectedUserID("x"));

    users->CheckUnLogin("operator_login_12", "pw");
    operators->Open();
    ASSERT_EQ(operators->Count(), 1);
    EXPECT_EQ(operators->GetOnline(), 0);
    EXPECT_EQ(operators->GetLoginTime(), DaysToDateTime(0));

    // Login and password are compared by the database: the password is case-sensitive.
    EXPECT_THROW(users->CheckLogin("operator_login_12", "PW"), ORMException);
    // A customer (type 0) is never registered as an operator.
    MakeUser("customer", "pw", 0);
    users->CheckLogin("customer", "pw");
    EXPECT_EQ(CountRows("TmpOperators"), 1);
}

TEST_F(ExchangeUsers, ReferencesAndCascadingDeletion) {
    IUsersPtr user = MakeUser("ivanov", "pw", 0, {{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(user->GetOrganisation()->Count(), 0);

    auto org = NewEntity<IOrganisations>(kIID_IOrganisations);
    org->Append();
    org->SetName("Ромашка");
    org->Commit();
    user->SetOrganisation(org);
    user->Commit();
    EXPECT_EQ(user->GetOrganisation()->Count(), 1);
    EXPECT_EQ(user->GetOrganisation()->GetName(), QString::fromUtf8("Ромашка"));

    auto services = user->GetServicesOnUser();
    services->Append();
    services->SetPrice(12.5);
    services->Commit();
    user->Delete();
    EXPECT_EQ(CountRows("UserSettings", "S_Deleted"), 2);
    EXPECT_EQ(CountRows("ServicesOnUser", "S_Deleted"), 1);
    EXPECT_EQ(CountRows("Organisations", "S_Deleted"), 0);  // references never cascade
}
