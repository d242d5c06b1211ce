// Start-up, metadata hash, schema check and migration of the object store's database.
#include "StoreErrorText.h"
#include "TestEntities.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <functional>

#include <QFile>

using namespace storetest;

namespace {

const QString kItemsIID = QStringLiteral("{7E000000-0000-4000-8000-0000000000A1}");

// Versions of one entity whose declarations change between starts of the same database.
#define ITEMS_VERSION(Name, ...)                                                              \
    class Name : public TORMObject {                                                          \
        VELA_ORM_OBJECT(Name)                                                                 \
    };                                                                                        \
    TORMClass Name::ClassInfo() {                                                             \
        static const TORMClassInfo info = TORMClassDecl<Name>(#Name, TORMObject::ClassInfo()) \
                                              .Implements(kItemsIID)                          \
                                              .Table("Items") __VA_ARGS__.Build();            \
        return &info;                                                                         \
    }

ITEMS_VERSION(ItemsV1, .Field("Name", ftString, 50).Field("Qty", ftInteger, 10))
ITEMS_VERSION(ItemsAdded, .Field("Name", ftString, 50).Field("Qty", ftInteger, 10).Field("Price", ftFloat))
ITEMS_VERSION(ItemsRenamed, .Property("Title", ORMFieldDef("Title", ftString, 50, {}, {}, "Name"))
                                .Field("Qty", ftInteger, 10))
ITEMS_VERSION(ItemsResized, .Field("Name", ftString, 80).Field("Qty", ftInteger, 10))
ITEMS_VERSION(ItemsIntSize, .Field("Name", ftString, 50).Field("Qty", ftInteger, 20))
ITEMS_VERSION(ItemsCaption, .Property("Name", ORMFieldDef("Name", ftString, 50, {}, {}, {}, false, "Имя"))
                                .Field("Qty", ftInteger, 10))
ITEMS_VERSION(ItemsDropped, .Field("Name", ftString, 50))
ITEMS_VERSION(ItemsDroppedResized, .Field("Name", ftString, 60))

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override { FreeORMManager(); }
    void TearDown() override { FreeORMManager(); }

    // A fresh manager with the given classes, started on the scratch file "items.db".
    void StartWith(std::initializer_list<TORMClass> classes, const QString& name = "items.db") {
        FreeORMManager();
        ORMManager().DBFilePath = QString::fromStdString(dir_.path().string()) + "/";
        for (TORMClass cls : classes)
            ORMManager().RegisterORMObject(cls);
        ORMManager().Start(name);
    }

    void AddItem(const QString& name, int qty) {
        auto items = ORMManager().NewORMObjectByName("Items");
        items->Append();
        items->SetString("Name", name);
        items->SetInteger("Qty", qty);
        items->Commit();
    }

    QString StoredHash() {
        return QueryColumn("select Value from S_Properties where Name='MetadataHash'").at(0);
    }

    vela::test::ScratchDir dir_{"store-schema"};
};

}  // namespace

TEST_F(SchemaTest, MemoryStartCreatesEveryTableWithIndexesAndStoresZeroHash) {
    FreeORMManager();
    RegisterTestClasses();
    ORMManager().Start(":memory:");
    EXPECT_EQ(ORMManager().FullDBFileName(), QStringLiteral(":memory:"));
    const auto tables = QueryColumn("select name from sqlite_master where type='table' order by name");
    EXPECT_EQ(tables, (std::vector<QString>{"ChangesLog", "Kinds", "Organisations", "S_Properties",
                                            "ServicesOnUser", "UserSettings", "Users"}));
    const auto indexes = QueryColumn("select name from sqlite_master where type='index' order by name");
    EXPECT_EQ(indexes,
              (std::vector<QString>{"ChangesLog_ID", "Kinds_ID", "Organisations_ID", "S_Properties_ID",
                                    "ServicesOnUser_ID", "ServicesOnUser_Users_S_ID_Index", "UserSettings_ID",
                                    "UserSettings_Users_S_ID_Index", "Users_ID"}));
    EXPECT_EQ(StoredHash(), QStringLiteral("0"));
    EXPECT_EQ(ORMManager().GetSettings("metadatahash"), QStringLiteral("0"));
}

TEST_F(SchemaTest, NewTableScriptMatchesTheWorkedExample) {
    FreeORMManager();
    RegisterTestClasses();
    ORMManager().Start(":memory:");
    const QStringList lines = ORMManager().SQL_Log.split("\r\n");
    const int at = lines.indexOf("Create table UserSettings (");
    ASSERT_GE(at, 0);
    const QStringList expected = {
        "Create table UserSettings (",
        "Name NVARCHAR(50),",
        "Value NVARCHAR(255),",
        "S_ID NVARCHAR(36),",
        "S_IsGroup BOOLEAN,",
        "S_ParentID NVARCHAR(36),",
        "S_Deleted BOOLEAN,",
        "S_Modified BOOLEAN,",
        "S_Descr NVARCHAR(100),",
        "UserSettings_Users_S_ID NVARCHAR(36))",
        "GO",
        "create index UserSettings_ID on UserSettings(S_ID)",
        "GO",
        "create index UserSettings_Users_S_ID_Index on UserSettings(UserSettings_Users_S_ID)",
        "GO"};
    EXPECT_EQ(lines.mid(at, expected.size()), expected);
    EXPECT_TRUE(ORMManager().UpdateDBStructureLog.contains("Новая таблица [UserSettings]\r\n"));
}

TEST_F(SchemaTest, SecondStartStoresTheRealHashAndThirdChangesNothing) {
    StartWith({ItemsV1::ClassInfo()});
    EXPECT_TRUE(QFile::exists(QString::fromStdString((dir_.path() / "items.s3db").string())));
    EXPECT_EQ(StoredHash(), QStringLiteral("0"));
    AddItem("bolt", 3);

    StartWith({ItemsV1::ClassInfo()}, "/elsewhere/items.txt");  // same file: name part, new extension
    EXPECT_TRUE(ORMManager().SQL_Log.isEmpty());
    const QString real = QString::number(ORMManager().GetMetadataHash());
    EXPECT_NE(real, QStringLiteral("0"));
    EXPECT_EQ(StoredHash(), real);

    StartWith({ItemsV1::ClassInfo()});
    EXPECT_TRUE(ORMManager().SQL_Log.isEmpty());
    EXPECT_TRUE(ORMManager().UpdateDBStructureLog.isEmpty());
    EXPECT_EQ(StoredHash(), real);
    EXPECT_EQ(CountRows("Items"), 1);
    EXPECT_EQ(CountRows("S_Properties"), 1);
}

TEST_F(SchemaTest, AddedColumnRebuildsThroughTmpAndKeepsRows) {
    StartWith({ItemsV1::ClassInfo()});
    AddItem("bolt", 3);
    AddItem("nut", 5);
    StartWith({ItemsAdded::ClassInfo()});
    EXPECT_TRUE(ORMManager().SQL_Log.startsWith("alter table Items rename to Items_tmp\r\nGO\r\n"));
    EXPECT_TRUE(ORMManager().SQL_Log.contains(
        "insert into Items(Name,Qty,S_ID,S_IsGroup,S_ParentID,S_Deleted,S_Modified,S_Descr) select "
        "Name,Qty,S_ID,S_IsGroup,S_ParentID,S_Deleted,S_Modified,S_Descr from Items_tmp\r\nGO\r\n"));
    EXPECT_TRUE(ORMManager().UpdateDBStructureLog.contains("[Items]: новое поле [Price], тип [FLOAT]\r\n"));
    EXPECT_EQ(
        QueryColumn("select Name || ':' || Qty || ':' || ifnull(Price, 'null') from Items order by Name"),
        (std::vector<QString>{"bolt:3:null", "nut:5:null"}));
    EXPECT_EQ(QueryColumn("select count(*) from sqlite_master where name in ('Items_tmp')").at(0), "0");
    EXPECT_EQ(QueryColumn("select count(*) from sqlite_master where type='index' and name='Items_ID'").at(0),
              "1");
}

TEST_F(SchemaTest, FormerNameRenamesTheColumnAndCopiesValues) {
    StartWith({ItemsV1::ClassInfo()});
    AddItem("bolt", 3);
    StartWith({ItemsRenamed::ClassInfo()});
    EXPECT_TRUE(
        ORMManager().UpdateDBStructureLog.contains("[Items]: поле [Name] переименовано в[Title]\r\n"));
    EXPECT_EQ(QueryColumn("select Title from Items"), std::vector<QString>{"bolt"});
    const auto columns = ORMManager().DB.TableColumns("Items");
    EXPECT_EQ(columns.front().Name, QStringLiteral("Title"));
    // Next start: the column now has its new name; nothing more happens.
    StartWith({ItemsRenamed::ClassInfo()});
    EXPECT_TRUE(ORMManager().SQL_Log.isEmpty());
}

TEST_F(SchemaTest, StringResizeRebuildsButIntegerSizeDoesNot) {
    StartWith({ItemsV1::ClassInfo()});
    AddItem("bolt", 3);
    StartWith({ItemsResized::ClassInfo()});
    EXPECT_TRUE(ORMManager().UpdateDBStructureLog.contains(
        "[Items]: тип поля [Name] изменен с [String(50)] на [String(80)]\r\n"));
    EXPECT_EQ(ORMManager().DB.TableColumns("Items").front().Length, 80);
    EXPECT_EQ(QueryColumn("select Name from Items"), std::vector<QString>{"bolt"});

    StartWith({ItemsV1::ClassInfo()});  // back to 50: rebuild again
    StartWith({ItemsIntSize::ClassInfo()});
    EXPECT_TRUE(ORMManager().SQL_Log.isEmpty());
    EXPECT_EQ(QueryColumn("select Qty from Items"), std::vector<QString>{"3"});
}

TEST_F(SchemaTest, RemovedColumnStaysUntilAnotherChangeRebuilds) {
    StartWith({ItemsV1::ClassInfo()});
    AddItem("bolt", 3);
    StartWith({ItemsDropped::ClassInfo()});
    EXPECT_TRUE(ORMManager().SQL_Log.isEmpty());
    EXPECT_EQ(QueryColumn("select Qty from Items"), std::vector<QString>{"3"});
    StartWith({ItemsDroppedResized::ClassInfo()});
    EXPECT_EQ(CountRows("pragma_table_info('Items')", "name='Qty'"), 0);
    EXPECT_EQ(QueryColumn("select Name from Items"), std::vector<QString>{"bolt"});
}

TEST_F(SchemaTest, MetadataHashFollowsDeclarationsButNotCaptions) {
    EXPECT_EQ(MetadataCRC("123456789"), 3314231098u);  // UTF-16LE, start 0, no final inversion
    EXPECT_EQ(MetadataCRC("Users\r\n"), 2901729301u);
    auto hashOf = [](TORMClass cls) {
        FreeORMManager();
        ORMManager().RegisterORMObject(cls);
        return ORMManager().GetMetadataHash();
    };
    const quint32 base = hashOf(ItemsV1::ClassInfo());
    EXPECT_EQ(hashOf(ItemsCaption::ClassInfo()), base);
    EXPECT_EQ(hashOf(ItemsIntSize::ClassInfo()), base);  // sizes count for strings only
    EXPECT_NE(hashOf(ItemsResized::ClassInfo()), base);
    EXPECT_NE(hashOf(ItemsRenamed::ClassInfo()), base);
}

TEST_F(SchemaTest, FailedRebuildKeepsTheOldTableAndIsNotRetried) {
    StartWith({ItemsV1::ClassInfo()});
    AddItem("bolt", 3);
    ORMManager().DB.ExecSQL("create table Items_tmp (X INT)");  // the rename will fail
    StartWith({ItemsAdded::ClassInfo()});
    EXPECT_FALSE(ORMManager().SQL_Log.isEmpty());
    EXPECT_EQ(CountRows("pragma_table_info('Items')", "name='Price'"), 0);
    EXPECT_EQ(StoredHash(), QString::number(ORMManager().GetMetadataHash()));
    auto items = ORMManager().NewORMObjectByName("Items");
    items->Open();
    EXPECT_EQ(items->GetString("Name"), QStringLiteral("bolt"));
    try {
        items->GetFloat("Price");
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Поле [Price] не найдено."));
    }
    StartWith({ItemsAdded::ClassInfo()});
    EXPECT_TRUE(ORMManager().SQL_Log.isEmpty());
}

TEST_F(SchemaTest, NonDecimalStoredHashFailsTheStart) {
    StartWith({ItemsV1::ClassInfo()});
    ORMManager().DB.ExecSQL("update S_Properties set Value='abc' where Name='MetadataHash'");
    EXPECT_THROW(StartWith({ItemsV1::ClassInfo()}), ORMException);
}

TEST_F(SchemaTest, FailingScriptIsRolledBackAndSwallowed) {
    StartWith({ItemsV1::ClassInfo()});
    TORMDatabase& db = ORMManager().DB;
    EXPECT_FALSE(db.ExecuteScript("create table T1 (A INT)\r\nGO\r\ncreate table T1 (A INT)\r\nGO\r\n"));
    EXPECT_EQ(CountRows("sqlite_master", "name='T1'"), 0);
    EXPECT_TRUE(db.ExecuteScript("create table T2 (A INT)\r\n go \r\ninsert into T2 values(1)"));
    EXPECT_EQ(CountRows("T2"), 1);
}

// A failing statement is quoted in its error by its beginning only, however long it is.
TEST_F(SchemaTest, ErrorsQuoteOnlyTheBeginningOfALongStatement) {
    StartWith({ItemsV1::ClassInfo()});
    const QString huge = "select * from NoSuchTable where A = '" + QString(2 * 1024 * 1024, 'q') + "'";
    const struct {
        const char* how;
        std::function<void()> run;
    } cases[] = {
        {"executed", [&] { ORMManager().DB.ExecSQL(huge); }},
        {"prepared", [&] { TORMStatement statement(ORMManager().DB.Handle(), huge); }},
    };
    for (const auto& c : cases) {
        const QString text = storetest::ErrorOf(c.run);
        EXPECT_TRUE(text.contains("NoSuchTable")) << c.how << ": " << text.left(300).toStdString();
        EXPECT_LT(text.size(), 1200) << c.how;
    }
}

TEST(StoreScript, GoLinesSplitStatementsAndBlankLinesAreDropped) {
    const struct {
        const char* script;
        QStringList statements;
    } cases[] = {
        {"a\r\nGO\r\nb\r\n", {"a", "b"}},
        {"  select 1  \n\n   from t\n  gO  \nselect 2", {"select 1\r\nfrom t", "select 2"}},
        {"go\nGo\n\n", {}},
        {"x\r\ngone\r\ngo", {"x\r\ngone"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitScript(c.script), c.statements) << c.script;
}
