// Row sets of the object store: opening, cursor, typed access, appending, committing,
// cancelling, soft deletion with cascades, references, links and change reporting.
#include "StoreErrorText.h"
#include "TestEntities.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <QRegularExpression>

using namespace storetest;

namespace {

// Collects the statements the connection runs.
struct StatementTrace {
    StatementTrace() {
        sqlite3_trace_v2(ORMManager().DB.Handle(), SQLITE_TRACE_STMT, &StatementTrace::OnStatement, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(ORMManager().DB.Handle(), 0, nullptr, nullptr); }
    static int OnStatement(unsigned, void* self, void* stmt, void*) {
        static_cast<StatementTrace*>(self)->sql
            << QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
    }
    int Count(const QString& prefix) const {
        int n = 0;
        for (const QString& s : sql)
            n += s.startsWith(prefix, Qt::CaseInsensitive) ? 1 : 0;
        return n;
    }
    QStringList sql;
};

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreeORMManager();
        RegisterTestClasses();
        ORMManager().Start(":memory:");
    }
    void TearDown() override { FreeORMManager(); }

    // A user with two settings and one service; returns the user's S_ID.
    QString MakeUser(const QString& login, const QString& orgID = {}) {
        auto users = New<TTUsers>();
        users->Append();
        users->SetString("Login", login);
        users->SetString("Organisation", orgID);
        users->Commit();
        for (const char* name : {"sipuser", "jabberuser"}) {
            auto settings = std::dynamic_pointer_cast<TORMObject>(users->GetLinkTable("UserSettings"));
            settings->Append();
            settings->SetString("Name", name);
            settings->SetString("Value", login + "@" + name);
            settings->Commit();
        }
        auto services = std::dynamic_pointer_cast<TORMObject>(users->GetLinkTable("ServicesOnUser"));
        services->Append();
        services->SetString("Service", "support");
        services->Commit();
        return users->GetID();
    }

    std::shared_ptr<TTUsers> OpenUsers() {
        auto users = New<TTUsers>();
        users->OrderBy(UnionOrderBy({OrderBy("Login", sdAsc)}));
        users->Open();
        return users;
    }
};

}  // namespace

TEST_F(ObjectsTest, AppendOnClosedObjectOpensEmptyAndCommitInsertsOneRow) {
    auto kinds = New<TTKinds>();
    EXPECT_FALSE(kinds->Active());
    kinds->Append();
    EXPECT_TRUE(kinds->Active());
    EXPECT_EQ(kinds->Count(), 1);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(kinds->GetID())
                    .hasMatch())
        << kinds->GetID().toStdString();
    EXPECT_FALSE(kinds->GetIsGroup());
    EXPECT_FALSE(kinds->GetDeleted());
    EXPECT_TRUE(kinds->GetModified());
    EXPECT_EQ(kinds->GetString("Str"), QString());
    StatementTrace trace;
    kinds->Commit();
    EXPECT_EQ(trace.Count("insert"), 1);
    EXPECT_EQ(CountRows("Kinds"), 1);
    EXPECT_FALSE(kinds->IsModified());
    EXPECT_EQ(QueryColumn("select S_ID from Kinds").at(0), kinds->GetID());
}

TEST_F(ObjectsTest, AppendingToALinkCollectionSetsTheForeignKey) {
    const QString userID = MakeUser("ivanov");
    EXPECT_EQ(QueryColumn("select distinct UserSettings_Users_S_ID from UserSettings"),
              std::vector<QString>{userID});
    EXPECT_EQ(QueryColumn("select ServicesOnUser_Users_S_ID from ServicesOnUser"),
              std::vector<QString>{userID});
    auto users = OpenUsers();
    auto settings = std::dynamic_pointer_cast<TORMObject>(users->GetLinkTable("usersettings"));
    EXPECT_EQ(settings->Count(), 2);
    // The owner of a link collection, and the error for an object that is not one.
    EXPECT_EQ(settings->Collection()->GetID(), userID);
    EXPECT_EQ(ErrorOf([&] { users->Collection(); }), "Элемент не принадлежит коллекции.");
    EXPECT_EQ(ErrorOf([&] { users->GetLinkTable("Nothing"); }), "Поле [Nothing] не найдено.");
}

TEST_F(ObjectsTest, ChangingOneRowIssuesOneUpdateForThatRowOnly) {
    MakeUser("a");
    MakeUser("b");
    MakeUser("c");
    auto users = OpenUsers();
    users->Next();
    users->SetString("Password", "secret");
    StatementTrace trace;
    users->Commit();
    EXPECT_EQ(trace.Count("update"), 1);
    EXPECT_EQ(trace.Count("insert"), 0);
    EXPECT_TRUE(trace.sql.filter("update").at(0).contains("set Password = "));
    EXPECT_EQ(QueryColumn("select Login from Users where Password='secret'"), std::vector<QString>{"b"});
    EXPECT_EQ(CountRows("Users", "Password = ''"), 2);  // appended rows store zero values
}

TEST_F(ObjectsTest, EmptyTextIsStoredAsEmptyNotNull) {
    auto kinds = New<TTKinds>();
    kinds->Append();
    kinds->SetString("Str", "x");
    kinds->Commit();
    kinds = New<TTKinds>();  // Append on a closed object left the condition S_ID = "1"
    kinds->Open();
    kinds->SetString("Str", "");
    kinds->Commit();
    EXPECT_EQ(QueryColumn("select typeof(Str) || ':' || Str from Kinds"), std::vector<QString>{"text:"});
}

TEST_F(ObjectsTest, TextsAreCutToTheColumnSize) {
    auto kinds = New<TTKinds>();
    kinds->Append();
    kinds->SetString("Str", QString(30, 'z'));
    kinds->SetString("Memo", QString(300, 'm'));
    EXPECT_EQ(kinds->GetString("Str").size(), 20);
    EXPECT_EQ(kinds->GetString("Memo").size(), 300);
}

TEST_F(ObjectsTest, CancelRestoresLoadedValuesAndDropsAppendedRows) {
    MakeUser("a");
    MakeUser("b");
    auto users = OpenUsers();
    users->SetString("Login", "changed");
    users->SetBoolean("Active", true);
    users->Append();
    users->Append();
    EXPECT_EQ(users->Count(), 4);
    users->Cancel();
    EXPECT_EQ(users->Count(), 2);
    EXPECT_FALSE(users->IsModified());
    users->First();
    EXPECT_EQ(users->GetString("Login"), QStringLiteral("a"));
    EXPECT_FALSE(users->GetBoolean("Active"));
    StatementTrace trace;
    users->Commit();
    EXPECT_TRUE(trace.sql.isEmpty());
}

TEST_F(ObjectsTest, DeleteMarksTheRowAndItsLinkedRowsButNotReferences) {
    auto orgs = New<TTOrganisations>();
    orgs->Append();
    orgs->SetString("Name", "Acme");
    orgs->Commit();
    const QString keep = MakeUser("keep", orgs->GetID());
    const QString gone = MakeUser("gone", orgs->GetID());
    auto users = OpenUsers();
    ASSERT_TRUE(users->Find("Login", "gone"));
    users->Delete();
    EXPECT_EQ(CountRows("Users", "S_Deleted"), 1);
    EXPECT_EQ(QueryColumn("select S_ID from Users where S_Deleted"), std::vector<QString>{gone});
    EXPECT_EQ(CountRows("UserSettings", "S_Deleted and UserSettings_Users_S_ID='" + gone + "'"), 2);
    EXPECT_EQ(CountRows("ServicesOnUser", "S_Deleted and ServicesOnUser_Users_S_ID='" + gone + "'"), 1);
    EXPECT_EQ(CountRows("UserSettings", "S_Deleted"), 2);  // the other user's settings stay
    EXPECT_EQ(CountRows("Organisations", "S_Deleted"), 0);
    // Open never yields rows marked deleted, whatever the ShowDeleted flag.
    for (bool show : {true, false}) {
        auto again = New<TTUsers>();
        again->ShowDeleted(show);
        again->Open();
        ASSERT_EQ(again->Count(), 1);
        EXPECT_EQ(again->GetID(), keep);
    }
    // The maintenance purge removes them physically.
    ORMManager().ServiceFunction(sfRealDeleteItemsFromDB);
    EXPECT_EQ(CountRows("Users"), 1);
    EXPECT_EQ(CountRows("UserSettings"), 2);
}

TEST_F(ObjectsTest, DeleteAllAndUnDelete) {
    MakeUser("a");
    MakeUser("b");
    auto users = OpenUsers();
    users->DeleteAll();
    EXPECT_TRUE(users->IsEmpty());
    EXPECT_EQ(CountRows("Users", "S_Deleted"), 2);
    EXPECT_EQ(CountRows("UserSettings", "S_Deleted"), 4);
    auto shown = New<TTUsers>();
    shown->ShowDeleted(false);
    shown->OpenLink("S_ParentID", "", "");  // OpenLink adds no deletion filter
    EXPECT_EQ(shown->Count(), 2);
    shown->UnDelete();
    shown->Commit();
    EXPECT_EQ(CountRows("Users", "S_Deleted"), 1);
}

TEST_F(ObjectsTest, ReferenceFieldsPinTheReferencedRow) {
    auto orgs = New<TTOrganisations>();
    orgs->Append();
    orgs->SetString("Name", "Acme");
    orgs->Commit();
    MakeUser("a", orgs->GetID());
    MakeUser("b", "0D000000-0000-0000-0000-00000000DEAD");  // dangling
    MakeUser("c");                                          // empty
    auto users = OpenUsers();
    auto org = std::dynamic_pointer_cast<TORMObject>(users->GetObject("Organisation"));
    ASSERT_EQ(org->Count(), 1);
    EXPECT_EQ(org->GetString("Name"), QStringLiteral("Acme"));
    EXPECT_EQ(ErrorOf([&] { org->Next(); }), "В режиме фиксированного элемента действие невозможно.");
    users->Next();
    auto dangling = users->GetObject("Organisation");
    EXPECT_EQ(dangling.get(), org.get());  // cached per field name
    EXPECT_EQ(dangling->Count(), 0);
    EXPECT_TRUE(dangling->IsEmpty());
    EXPECT_TRUE(dangling->Eof());
    EXPECT_EQ(ErrorOf([&] { dangling->GetID(); }), "Индекс за границами массива.");
    users->Next();
    EXPECT_TRUE(users->GetObject("Organisation")->IsEmpty());

    // Writing a reference takes the object's S_ID; another class is refused.
    // An object pinned to no row has no S_ID to give.
    EXPECT_EQ(ErrorOf([&] { users->SetObject("Organisation", org); }), "Индекс за границами массива.");
    users->First();
    auto acme = users->GetObject("Organisation");
    users->Last();
    users->SetObject("Organisation", acme);
    EXPECT_EQ(users->GetString("Organisation"), orgs->GetID());
    EXPECT_EQ(ErrorOf([&] { users->SetObject("Organisation", users); }),
              "Тип значения отличается от типа поля.");
    EXPECT_EQ(ErrorOf([&] { users->GetObject("Login"); }), "Тип значения отличается от типа поля.");
    EXPECT_EQ(ErrorOf([&] { users->GetObject("Nothing"); }), "Поле [Nothing] не найдено.");
}

TEST_F(ObjectsTest, ParentChildrenAndCurrentItem) {
    auto orgs = New<TTOrganisations>();
    orgs->Append();
    orgs->SetString("Name", "root");
    orgs->SetIsGroup(true);
    orgs->Commit();
    auto root = orgs->CurrentItem();
    orgs->Append();
    orgs->SetString("Name", "child");
    orgs->SetParent(root);
    orgs->Commit();
    EXPECT_EQ(orgs->GetParent()->GetID(), root->GetID());
    auto children = root->Children();
    ASSERT_EQ(children->Count(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<TORMObject>(children)->GetString("Name"), QStringLiteral("child"));
    EXPECT_EQ(children->Collection()->GetID(), root->GetID());
    EXPECT_EQ(root->Count(), 1);
    EXPECT_EQ(root->ObjectIID(), kOrganisationsIID);
}

TEST_F(ObjectsTest, CursorMovesToTheEndAndThenFails) {
    MakeUser("a");
    MakeUser("b");
    auto users = OpenUsers();
    EXPECT_EQ(users->GetCurrentIndex(), 0);
    users->Next();
    EXPECT_FALSE(users->Eof());
    users->Next();
    EXPECT_TRUE(users->Eof());
    EXPECT_EQ(ErrorOf([&] { users->GetString("Login"); }), "Индекс за границами массива.");
    try {
        users->Next();
        FAIL();
    } catch (const ORMException&) {
        FAIL() << "expected the plain error";
    } catch (const EStoreError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Неверный индекс"));
    }
    users->Prior();
    EXPECT_EQ(users->GetString("Login"), QStringLiteral("b"));
    users->Last();
    users->Prior();
    users->Prior();
    EXPECT_EQ(users->GetCurrentIndex(), 0);
    EXPECT_THROW(users->SetCurrentIndex(-2), EStoreError);

    auto closed = New<TTUsers>();
    EXPECT_EQ(ErrorOf([&] { closed->GetID(); }), "Операция невозможна на закрытом источнике.");
    EXPECT_EQ(ErrorOf([&] { closed->First(); }), "Операция невозможна на закрытом источнике.");
    EXPECT_EQ(ErrorOf([&] { users->GetString("Nope"); }), "Поле [Nope] не найдено.");
    EXPECT_EQ(ErrorOf([&] { users->GetBoolean("Login"); }), "Тип значения отличается от типа поля.");
}

TEST_F(ObjectsTest, FindComparesTextExactlyAndOtherTypesByTheirTextForm) {
    auto kinds = New<TTKinds>();
    for (int i = 0; i < 3; ++i) {
        kinds->Append();
        kinds->SetString("Str", i == 1 ? "Abc" : "abc");
        kinds->SetInteger("Num", 40 + i);
        kinds->SetBoolean("Flag", i == 2);
    }
    kinds->Commit();
    kinds = New<TTKinds>();
    kinds->Open();
    EXPECT_TRUE(kinds->Find("Str", "Abc"));
    EXPECT_EQ(kinds->GetInteger("Num"), 41);
    EXPECT_FALSE(kinds->Find("Str", "ABC"));
    EXPECT_TRUE(kinds->Find("Flag", "-1"));
    EXPECT_EQ(kinds->GetInteger("Num"), 42);
    EXPECT_TRUE(kinds->Find("Flag", "0"));
    EXPECT_EQ(kinds->GetInteger("Num"), 40);
    EXPECT_FALSE(kinds->Find("Flag", "Да"));
    EXPECT_TRUE(kinds->Find("Num", "42"));
    EXPECT_TRUE(kinds->Find("Data", "blob"));  // bytes read as "BLOB", Latin case ignored
    EXPECT_TRUE(kinds->Locate(kinds->GetID()));
    EXPECT_FALSE(kinds->Locate("nothing"));
}

TEST_F(ObjectsTest, ValueTextFormsRoundTripThroughSQLite) {
    QByteArray bytes;
    for (int i = 0; i < 200; ++i)
        bytes.append(static_cast<char>(255 - i));
    const std::vector<std::pair<QString, QString>> values = {
        {"Str", "quote \" and <&>"},
        {"Memo", "line 1\r\nline 2\ttab; ' drop table Kinds; --"},
        {"Num", "-9007199254740993"},
        {"Flag", "Да"},
        {"Stamp", ORMDateTimeToStr(QDateTime(QDate(2015, 8, 12), QTime(8, 20, 24, 999)))},
        {"Amount", "1.23456789012346E-7"},
        {"Data", ORMBlobToStr(bytes)},
        {"Description", "описание"},
    };
    auto kinds = New<TTKinds>();
    kinds->Append();
    for (const auto& [name, text] : values)
        kinds->SetValue(name, text);
    kinds->SetValue("Unknown", "ignored");
    kinds->Commit();
    auto again = New<TTKinds>();
    again->Open();
    ASSERT_EQ(again->Count(), 1);
    for (const auto& [name, text] : values)
        EXPECT_EQ(again->GetValue(name), text) << name.toStdString();
    EXPECT_EQ(again->GetValue("Unknown"), QString());
    EXPECT_EQ(again->GetBlob("Data"), bytes);
    EXPECT_EQ(again->GetInt64("Num"), -9007199254740993LL);
    EXPECT_EQ(ErrorOf([&] { again->SetValue("Flag", "да"); }), "Ошибка при преобразовании типа. [да]");
}

TEST_F(ObjectsTest, ConditionsFilterSortAndRefuseUnknownColumns) {
    MakeUser("b");
    MakeUser("a");
    MakeUser("c");
    auto users = New<TTUsers>();
    users->Where(UnionAND({Compare("Login", coGreat, "a"), Compare("Active", coEqual, false)}))
        ->OrderBy(UnionOrderBy({OrderBy("Login", sdDesc)}));
    users->Open();
    ASSERT_EQ(users->Count(), 2);
    EXPECT_EQ(users->GetString("Login"), QStringLiteral("c"));

    // Condition texts from outside: names must be declared columns, values are bound.
    TORMWhereItems items;
    items.FromStr("AND,Login,=,String,\"a' or '1'='1\"");
    users->Where(items)->Open();
    EXPECT_TRUE(users->IsEmpty());
    items.FromStr("AND,\"Login=Login) or (1\",=,String,x");
    EXPECT_EQ(ErrorOf([&] { users->Where(items)->Open(); }), "Поле [Login=Login) or (1] не найдено.");
    items.FromStr("AND,NoSuchColumn,=,String,x");
    try {
        users->Where(items)->Open();
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.ErrCode(), -1);
        EXPECT_EQ(e.Message(), QStringLiteral("Поле [NoSuchColumn] не найдено."));
    }
    TORMWhereItems injected = UnionAND({Compare("Login", coEqual, "a"), Compare("Login", coEqual, "b")});
    injected.Operand = "OR 1=1 OR";
    EXPECT_EQ(ErrorOf([&] { users->Where(injected)->Open(); }), "Неверно указано условие в запросе");
    users->Where(UnionAND({}));
    EXPECT_EQ(ErrorOf([&] {
                  users->OrderBy(UnionOrderBy({OrderBy("1; drop table Users", sdAsc)}));
                  users->Open();
              }),
              "Поле [1; drop table Users] не найдено.");
    EXPECT_EQ(CountRows("Users"), 3);
}

TEST_F(ObjectsTest, FailedCommitRollsBackAndKeepsRowsPending) {
    ORMManager().DB.ExecSQL(
        "create trigger refuse before insert on Kinds when new.Str = 'bad' begin select raise(abort, 'no'); "
        "end");
    auto kinds = New<TTKinds>();
    kinds->Append();
    kinds->SetString("Str", "good");
    kinds->Append();
    kinds->SetString("Str", "bad");
    kinds->Commit();  // swallowed
    EXPECT_EQ(CountRows("Kinds"), 0);
    EXPECT_TRUE(kinds->IsModified());
    ORMManager().DB.ExecSQL("drop trigger refuse");
    kinds->Commit();
    EXPECT_EQ(CountRows("Kinds"), 2);
    EXPECT_FALSE(kinds->IsModified());
}

TEST_F(ObjectsTest, CommittedChangesReachTheExchangeHookForExchangedTablesOnly) {
    auto hook = std::make_shared<RecordingExchange>();
    ORMManager().SetExchangeManager(hook);
    auto kinds = New<TTKinds>();
    kinds->Append();
    kinds->Append();
    kinds->Commit();
    ASSERT_EQ(hook->changes.size(), 2u);
    EXPECT_EQ(hook->changes[0].table, QStringLiteral("Kinds"));
    EXPECT_EQ(hook->changes[0].flag, 1);
    EXPECT_TRUE(hook->changes[0].isNew);
    EXPECT_EQ(hook->changes[1].id, kinds->GetID());
    kinds->SetInteger("Num", 7);
    kinds->Commit();
    ASSERT_EQ(hook->changes.size(), 3u);
    EXPECT_FALSE(hook->changes[2].isNew);

    MakeUser("a");  // detNone: never reported
    EXPECT_EQ(hook->changes.size(), 3u);
    kinds->SetAllowRegisterChanges(false);
    kinds->SetInteger("Num", 8);
    kinds->Commit();
    ORMManager().DisableRegisterChanges();
    auto other = New<TTKinds>();
    other->Append();
    other->Commit();
    EXPECT_EQ(hook->changes.size(), 3u);

    ORMManager().SetServerURL("https://example.test/soap/IORMExchange");
    EXPECT_EQ(hook->url, QStringLiteral("https://example.test/soap/IORMExchange"));
    EXPECT_EQ(ORMManager().GetServerURL(), QStringLiteral("https://example.test/soap/IORMExchange"));
    FreeORMManager();
    EXPECT_EQ(hook->commits, 1);  // pending change-log rows written on shutdown
}

TEST_F(ObjectsTest, OpenForExchangeJoinsTheChangeLog) {
    auto kinds = New<TTKinds>();
    for (const char* s : {"one", "two", "three"}) {
        kinds->Append();
        kinds->SetString("Str", s);
    }
    kinds->Commit();
    kinds = New<TTKinds>();
    kinds->OrderBy(UnionOrderBy({OrderBy("Str", sdAsc)}));  // one, three, two
    kinds->Open();
    auto log = New<TTChangesLog>();
    for (int i = 0; i < 3; ++i) {
        kinds->SetCurrentIndex(i);
        log->Append();
        log->SetString("TableOfChange", "Kinds");
        log->SetString("IDOfChange", kinds->GetID());
        log->SetInteger("ExchangeSign", i == 2 ? 2 : 1);
    }
    log->Commit();
    kinds->First();
    kinds->Delete();
    auto sent = New<TTKinds>();
    sent->OpenForExchange(1);
    ASSERT_EQ(sent->Count(), 1);
    EXPECT_EQ(sent->GetString("Str"), QStringLiteral("three"));
    auto deleted = New<TTKinds>();
    deleted->OpenForExchangeDelete(1);
    EXPECT_TRUE(deleted->IsEmpty());  // hidden by the default ShowDeleted flag
    deleted->ShowDeleted(false);
    deleted->OpenForExchangeDelete(1);
    ASSERT_EQ(deleted->Count(), 1);
    EXPECT_EQ(deleted->GetString("Str"), QStringLiteral("one"));
}

TEST_F(ObjectsTest, RegistryLookupsAndPropertiesBeforeStart) {
    EXPECT_EQ(ORMManager().NewObjectByName("users")->ObjectIID(), kUsersIID);
    EXPECT_EQ(ORMManager().NewObject(kUsersIID.toLower())->ObjectIID(), kUsersIID);
    EXPECT_EQ(ErrorOf([] { ORMManager().NewObjectByName("Nope"); }),
              "Объект с идентификатором Nope не определен.");
    const QString unknown = "{00000000-1111-2222-3333-444444444444}";
    EXPECT_EQ(ErrorOf([&] { ORMManager().NewObject(unknown); }),
              "Объект с идентификатором " + unknown + " не определен.");
    QStringList tables;
    ORMManager().GetSortTablesNames(tables);
    EXPECT_EQ(tables, (QStringList{"S_Properties", "Organisations", "Users", "UserSettings", "ServicesOnUser",
                                   "Kinds", "ChangesLog"}));
    ORMManager().SetSettings("Theme", "dark");
    EXPECT_EQ(ORMManager().GetSettings("THEME"), QStringLiteral("dark"));
    ORMManager().SetSettings("theme", "light");
    EXPECT_EQ(CountRows("S_Properties", "Name like 'theme'"), 1);

    FreeORMManager();
    RegisterTestClasses();
    EXPECT_EQ(ErrorOf([] { ORMManager().SetSettings("a", "b"); }), "Поле [Name] не найдено.");
    EXPECT_EQ(ErrorOf([] { ORMManager().SetServerURL("x"); }), "Поле [Name] не найдено.");
}

TEST_F(ObjectsTest, SettingModifiedFalseOnAStoredTrueRowKeepsItTrue) {
    auto kinds = New<TTKinds>();
    kinds->Append();
    kinds->Commit();
    kinds = New<TTKinds>();
    kinds->Open();
    EXPECT_TRUE(kinds->GetModified());
    kinds->SetModified(false);
    EXPECT_TRUE(kinds->GetModified());
    kinds->Refresh();
    EXPECT_TRUE(kinds->GetModified());
}
