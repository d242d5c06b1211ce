// The service's exchange side in-process: sign-in and its refusals, table reads with the caller's
// rights, stored rows, conditions that try to change the SQL, and every server command.
#include "client/store/VelaEntities.h"
#include "client/store/orm_Database.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Manager.h"
#include "support/PeerProcess.h"
#include "tools/devservice/ExchangeService.h"
#include "tools/devservice/SeedData.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

using namespace vela::devservice;
using namespace vela::store;

namespace {

// The anonymous account's login and password are used as given, through kAnonymous. The tests
// expect this account to sign in with code 0, to read public tables, and to be refused most writes
// and commands.
const QString kAnonLogin = "99195992C6F627730DFD34B17236779B";
const QString kAnonPass = "7F3A92B6E04D58C1A9F26E3B7D40C5E8";
// Record IDs of seeded users. kIvanov is the ID the customer's Users row carries, kSidorov belongs
// to the line user, and kPetrova is the operator, whose UsersStatus and TmpOperators rows are
// looked up by it.
const QString kIvanov = "C0000000-0000-4000-8000-000000000001";
const QString kSidorov = "C0000000-0000-4000-8000-000000000002";
const QString kPetrova = "B0000000-0000-4000-8000-000000000001";

using Row = std::map<QString, QString>;

// One "references" node of a request. A table name with a per-table command such as "get" or "put"
// reads or writes that table. An empty name carries a server command, with its argument in
// `condition`, as Command() builds it.
struct Section {
    QString name;
    QString command;
    QString condition;
    // Each FieldList becomes one <row> of <field name=...> elements, in the list's order.
    std::vector<FieldList> rows;
};

// The parts of a response the tests check: result code, description, and each returned section
// with its rows.
struct Reply {
    int code = 0;
    QString description;
    // Kept as a vector of pairs rather than a map, so that the order of the response and any
    // repeated section names survive.
    std::vector<std::pair<QString, std::vector<Row>>> sections;  // in document order

    // Linear search that returns the first section of that name. When there is none, it returns a
    // static empty vector, so callers can test size() or empty() without checking first. An absent
    // section and an empty one therefore look alike.
    const std::vector<Row>& Rows(const QString& name) const {
        static const std::vector<Row> none;
        for (const auto& [n, rows] : sections)
            if (n == name) return rows;
        return none;
    }
};

struct Account {
    QString login;
    QString password;
};
// Passwords must match exactly: the sign-in cases accept the login in another case but refuse the
// password in another case.
const Account kCustomer{"ivanov", "ivanov-2026"};
const Account kOperator{"petrova", "petrova-2026"};
const Account kLineUser{"sidorov", "sidorov-2026"};
const Account kAnonymous{kAnonLogin, kAnonPass};

// Builds the XML of a request with the command, a fixed ID of 7, the account's credentials, client
// ID "test" and the product name. The default version equals the minClientVersion the sign-in test
// sets, so ordinary requests pass its version check.
QString BuildRequest(const QString& command, const Account& who, const std::vector<Section>& sections,
                     const QString& version = "1.0.0.0") {
    TORMRequest r;
    r.SetCommand(command);
    r.SetID(7);
    r.AuthorizationInfo().SetLogin(who.login);
    r.AuthorizationInfo().SetPassword(who.password);
    r.AuthorizationInfo().SetClientID("test");
    r.VersionInfo().SetProductName("Vela_Client.exe");
    r.VersionInfo().SetProductVersion(version);
    for (const Section& s : sections) {
        // The condition attribute is set even when empty; an empty condition means no filter, as
        // the reads with "" show.
        QDomElement e = r.CreateDataNode("references");
        e.setAttribute("name", s.name);
        e.setAttribute("command", s.command);
        e.setAttribute("condition", s.condition);
        for (const FieldList& fields : s.rows) {
            QDomElement row = r.CreateNode("row");
            for (const auto& [name, value] : fields) {
                QDomElement f = r.CreateNode("field");
                f.setAttribute("name", name);
                // The value goes in as a DOM text node, so the DOM escapes <, & and quotes. The
                // History round trip with such characters relies on this.
                f.appendChild(r.XMLDocument.createTextNode(value));
                row.appendChild(f);
            }
            e.appendChild(row);
        }
    }
    return r.XML();
}

// Reads the result code and description, then every "references" node as a name plus its rows.
// Each field is keyed by its name attribute and holds its text. Because of map assignment, a field
// name repeated within one row keeps its last value.
Reply ParseReply(const QString& text) {
    TORMResponse response;
    response.LoadFromXML(text);
    Reply reply;
    reply.code = response.ResultInfo().GetCode();
    reply.description = response.ResultInfo().GetDescription();
    for (const QDomElement& section : response.GetDataNodes("references")) {
        std::vector<Row> rows;
        for (const QDomElement& row : xmlnodes::SelectChildren(section, "row")) {
            Row fields;
            for (const QDomElement& f : xmlnodes::SelectChildren(row, "field"))
                fields[f.attribute("name")] = f.text();
            rows.push_back(fields);
        }
        reply.sections.emplace_back(section.attribute("name"), rows);
    }
    return reply;
}

// A one-field equality filter in the condition syntax the service parses, built with UnionAND and
// Compare rather than by hand.
QString Condition(const QString& field, const QString& value) {
    return UnionAND({Compare(field, coEqual, value)}).ToStr();
}

class DevServiceExchange : public ::testing::Test {
protected:
    // Order matters here. Any previous ORM manager is freed, entity types are registered, and the
    // manager starts on an in-memory SQLite database, so every test begins from an empty store.
    // Only then are the service tables created and the fixture seeded.
    void SetUp() override {
        FreeORMManager();
        RegisterVelaObjects();
        ORMManager().Start(":memory:");
        CreateServiceTables();
        const QString seed =
            QString::fromStdString((vela::test::SourceDir() / "tools/devservice/fixtures/seed.xml").string());
        ASSERT_GT(SeedIfEmpty(seed,
                              {{"CHAT_HOST", "chat.test"},
                               {"CHAT_DOMAIN", "chat.test"},
                               {"SIP_SERVER", "127.0.0.1:5070"},
                               {"FTP_SERVER", "127.0.0.1:2121"}},
                              now_, 1000),
                  0);
        // Set before Recreate, so that the service built there gets the scratch directory in its
        // settings.
        settings_.attachDir = QString::fromStdString(attach_.path().string());
        Recreate();
    }
    // The service is destroyed before the ORM manager it was built over is freed.
    void TearDown() override {
        service_.reset();
        FreeORMManager();
    }
    // Builds a fresh service from the current settings_. Tests that change a setting call it
    // again, as the sign-in test does after setting minClientVersion. The clock lambda returns
    // now_, so the service's "now" is the same instant the seed and the requests use.
    void Recreate() {
        service_ = std::make_unique<ExchangeService>(settings_, [this] { return now_; });
    }

    // The parsed reply's code must equal the code the service wrote into the RequestSummary, so
    // every Send also checks that the two agree.
    Reply Send(const QString& command, const Account& who, const std::vector<Section>& sections = {},
               const QString& version = "1.0.0.0") {
        RequestSummary summary;
        const Reply reply =
            ParseReply(service_->HandlePacket(BuildRequest(command, who, sections, version), summary));
        EXPECT_EQ(summary.code, reply.code);
        return reply;
    }
    Reply Query(const Account& who, const std::vector<Section>& sections) {
        return Send("query", who, sections);
    }
    // A server command travels as a section with an empty table name, the command in the command
    // slot, the argument in the condition slot, and no rows.
    Reply Command(const Account& who, const QString& command, const QString& argument) {
        return Query(who, {{"", command, argument, {}}});
    }
    // Counts rows straight from the store, bypassing the service and any account's rights.
    int CountRows(const QString& table) { return OpenTable(table)->Count(); }

    // Taken once per test and shared by the seed, the service clock and dated requests. For
    // example, the statistics window runs from now_ minus 7 days to now_.
    QDateTime now_ = QDateTime::currentDateTime();
    ServiceSettings settings_;
    vela::test::ScratchDir attach_{"devservice-attach"};
    std::unique_ptr<ExchangeService> service_;
};

}  // namespace

TEST_F(DevServiceExchange, SignInChecksPasswordAccountAndVersion) {
    // The service copies its settings when built in SetUp, so a new minimum version needs Recreate
    // to take effect.
    settings_.minClientVersion = "1.0.0.0";
    Recreate();
    const struct {
        const char* name;
        Account who;
        QString version;
        int code;
    } cases[] = {
        {"customer", kCustomer, "1.0.0.0", 0},
        {"login-in-other-case", {"IVANOV", "ivanov-2026"}, "1.2", 0},
        {"operator", kOperator, "1.0.0.0", 0},
        {"anonymous", kAnonymous, "1.0.0.0", 0},
        {"wrong-password", {"ivanov", "ivanov-2025"}, "1.0.0.0", codes::kBadCredentials},
        {"password-in-other-case", {"ivanov", "IVANOV-2026"}, "1.0.0.0", codes::kBadCredentials},
        {"unknown-login", {"nobody", "x"}, "1.0.0.0", codes::kBadCredentials},
        {"empty-login", {"", ""}, "1.0.0.0", codes::kBadCredentials},
        {"old-version", kCustomer, "0.9.9.9", codes::kObsoleteClient},
        {"no-version", kCustomer, "", codes::kObsoleteClient},
        {"old-version-wrong-password", {"ivanov", "bad"}, "0.9", codes::kObsoleteClient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Send("authorization", c.who, {}, c.version);
        EXPECT_EQ(reply.code, c.code);
        if (c.code == codes::kBadCredentials) {
            EXPECT_EQ(reply.description, "Неверные имя или пароль пользователя. Авторизация не выполнена.");
        } else if (c.code == 0) {
            EXPECT_EQ(reply.description, "OK");
        } else {
            // The obsolete-client text must name the required minimum version.
            EXPECT_TRUE(reply.description.contains("1.0.0.0"));
        }
    }
}

TEST_F(DevServiceExchange, SignInRecordsStatusAndOnlineOperator) {
    // The operator's sign-in creates a UsersStatus row with status 1 and the product name from the
    // request. It also creates a TmpOperators row with a chat address built from the login and
    // CHAT_DOMAIN.
    ASSERT_EQ(Send("authorization", kOperator).code, 0);
    auto status = OpenTableWhere("UsersStatus", "S_ID", kPetrova);
    ASSERT_EQ(status->Count(), 1);
    EXPECT_EQ(status->GetInteger("Status"), 1);
    EXPECT_EQ(status->GetString("ProductName"), "Vela_Client.exe");
    auto op = OpenTableWhere("TmpOperators", "OperatorID", kPetrova);
    ASSERT_EQ(op->Count(), 1);
    EXPECT_EQ(op->GetInteger("Online"), 1);
    EXPECT_EQ(op->GetString("OperatorJID"), "petrova@chat.test");
    EXPECT_EQ(op->GetString("GroupName"), "support");

    // Signing in again must update the existing TmpOperators row, not add a second one.
    ASSERT_EQ(Send("authorization", kOperator).code, 0);  // a second sign-in keeps one row
    EXPECT_EQ(CountRows("TmpOperators"), 1);
    // Signing out keeps both rows but clears their Online and Status flags to 0.
    ASSERT_EQ(Command(kOperator, "vela_unlogin", "").code, 0);
    EXPECT_EQ(OpenTableWhere("TmpOperators", "OperatorID", kPetrova)->GetInteger("Online"), 0);
    EXPECT_EQ(OpenTableWhere("UsersStatus", "S_ID", kPetrova)->GetInteger("Status"), 0);
}

TEST_F(DevServiceExchange, UsersReadGivesOwnRowWithoutPassword) {
    // The login condition matches regardless of case, while the reply carries the login as stored.
    Reply reply = Query(kCustomer, {{"Users", "get", Condition("Login", "IVANOV"), {}}});
    ASSERT_EQ(reply.code, 0) << reply.description.toStdString();
    ASSERT_EQ(reply.Rows("Users").size(), 1u);
    const Row& row = reply.Rows("Users").front();
    EXPECT_EQ(row.at("ID"), kIvanov);
    EXPECT_EQ(row.at("Login"), "ivanov");  // the server's spelling
    EXPECT_EQ(row.at("FIO"), "Иванов Иван Иванович");
    EXPECT_EQ(row.at("Active"), "Да");
    // The Password field is present but always blank in what a read returns.
    EXPECT_TRUE(row.at("Password").isEmpty());

    // Without a condition, a customer sees only his own row and the consultants linked to him, as
    // the set below spells out.
    reply = Query(kCustomer, {{"Users", "get", "", {}}});
    std::set<QString> seen;
    for (const Row& r : reply.Rows("Users"))
        seen.insert(r.at("Login"));
    // Other customers stay hidden; the consultants who write to him are named.
    EXPECT_EQ(seen, (std::set<QString>{"ivanov", "petrova", "kozlova"}));
    reply = Query(kCustomer, {{"Users", "get", Condition("Login", "Petrova"), {}}});
    ASSERT_EQ(reply.Rows("Users").size(), 1u);
    EXPECT_EQ(reply.Rows("Users").front().at("FIO"), "Петрова Анна Сергеевна");
    EXPECT_TRUE(reply.Rows("Users").front().at("Password").isEmpty());
    // Another customer stays hidden even when asked for by exact login; the read returns no rows
    // rather than an error.
    EXPECT_TRUE(
        Query(kCustomer, {{"Users", "get", Condition("Login", "sidorov"), {}}}).Rows("Users").empty());
    // The anonymous account sees no users at all.
    EXPECT_TRUE(
        Query(kAnonymous, {{"Users", "get", Condition("Login", "petrova"), {}}}).Rows("Users").empty());
    reply = Query(kOperator, {{"Users", "get", "", {}}});
    // The operator sees all five seeded users, still without passwords.
    EXPECT_EQ(reply.Rows("Users").size(), 5u);
    for (const Row& r : reply.Rows("Users"))
        EXPECT_TRUE(r.at("Password").isEmpty());

    // A table closed to customers is refused with kAccessDenied. An unknown table gets a non-zero
    // code and a text naming the table.
    reply = Query(kCustomer, {{"Registrations", "get", "", {}}});
    EXPECT_EQ(reply.code, codes::kAccessDenied);
    reply = Query(kCustomer, {{"NoSuchTable", "get", "", {}}});
    EXPECT_NE(reply.code, 0);
    EXPECT_EQ(reply.description, "Объект с идентификатором NoSuchTable не определен.");
}

TEST_F(DevServiceExchange, PublicReadsWorkForTheAnonymousAccount) {
    // The anonymous account can read a public Informations row by ID.
    const Reply reply = Query(
        kAnonymous, {{"Informations", "get", Condition("ID", "1F000000-0000-4000-8000-000000000001"), {}}});
    ASSERT_EQ(reply.code, 0);
    ASSERT_EQ(reply.Rows("Informations").size(), 1u);
    EXPECT_TRUE(reply.Rows("Informations").front().at("Text").contains("velaportal://information:"));
    // An anonymous History read yields no rows. Because Rows() also returns empty when the section
    // is missing, this checks only that nothing is disclosed.
    EXPECT_EQ(Query(kAnonymous, {{"History", "get", "", {}}}).Rows("History").size(), 0u);
}

TEST_F(DevServiceExchange, PutRowsAreReadBackAndNeverOverwritten) {
    const QString id = "4B000000-0000-4000-8000-0000000000AA";
    // The field order here is relied on below: back() is Text, [0] is ID, [2] is AuthorID and [3]
    // is PerformerID.
    const FieldList row{{"ID", id},
                        {"Date", ORMDateTimeToStr(now_)},
                        {"AuthorID", kIvanov},
                        {"PerformerID", kPetrova},
                        {"MessageType", "1"},
                        {"Text", "Текст <с> & \"кавычками\""}};
    ASSERT_EQ(Query(kCustomer, {{"History", "put", "", {row}}}).code, 0);
    Reply reply = Query(kCustomer, {{"History", "get", Condition("ID", id), {}}});
    ASSERT_EQ(reply.Rows("History").size(), 1u);
    // The special characters survive both XML encodings and storage unchanged.
    EXPECT_EQ(reply.Rows("History").front().at("Text"), "Текст <с> & \"кавычками\"");
    EXPECT_EQ(reply.Rows("History").front().at("AuthorID"), kIvanov);

    // A second put with the same ID but a different Text is refused, and the stored text stays as
    // first written: put never overwrites.
    FieldList changed = row;
    changed.back().second = "подмена";
    EXPECT_NE(Query(kCustomer, {{"History", "put", "", {changed}}}).code, 0);
    reply = Query(kCustomer, {{"History", "get", Condition("ID", id), {}}});
    EXPECT_EQ(reply.Rows("History").front().at("Text"), "Текст <с> & \"кавычками\"");

    // Someone else's conversation, a table the client may not write, the anonymous account.
    FieldList foreign = row;
    // A new ID with the line user as author and the operator as performer makes a conversation the
    // customer is no part of.
    foreign[0].second = "4B000000-0000-4000-8000-0000000000AB";
    foreign[2].second = kSidorov;
    foreign[3].second = kPetrova;
    EXPECT_EQ(Query(kCustomer, {{"History", "put", "", {foreign}}}).code, codes::kAccessDenied);
    EXPECT_EQ(Query(kCustomer, {{"Users", "put", "", {{{"ID", "X1"}, {"Login", "evil"}}}}}).code,
              codes::kAccessDenied);
    EXPECT_EQ(Query(kAnonymous, {{"History", "put", "", {foreign}}}).code, codes::kAccessDenied);
    // The refused writes left the seeded user count at five.
    EXPECT_EQ(CountRows("Users"), 5);
}

TEST_F(DevServiceExchange, RegistrationWithLinkedObjectsIsStoredWholeOrNotAtAll) {
    const QString reg = "9E000000-0000-4000-8000-000000000001";
    // A registration and its objects are sent in one request. The objects point back to the
    // registration through ObjectsOnRegistration_Registrations_S_ID.
    const Section registration{"Registrations",
                               "put",
                               "",
                               {{{"ID", reg},
                                 {"Organisation", "ИП Кузнецов"},
                                 {"FIO", "Кузнецов К."},
                                 {"StartTime", ORMDateTimeToStr(now_)},
                                 {"Completed", "Нет"},
                                 {"Login", "kuz"}}}};
    const Section objects{"ObjectsOnRegistration",
                          "put",
                          "",
                          {{{"ID", "9F000000-0000-4000-8000-000000000001"},
                            {"Name", "Касса"},
                            {"RegNumber", "1"},
                            {"ObjectsOnRegistration_Registrations_S_ID", reg}},
                           {{"ID", "9F000000-0000-4000-8000-000000000002"},
                            {"Name", "Склад"},
                            {"RegNumber", "2"},
                            {"ObjectsOnRegistration_Registrations_S_ID", reg}}}};
    // The second object gets a non-numeric ObjectType. The whole request must fail with neither
    // table gaining a row, not even the registration or the first object, so the request is stored
    // all or nothing.
    Section broken = objects;
    broken.rows[1].push_back({"ObjectType", "не число"});
    EXPECT_NE(Query(kAnonymous, {registration, broken}).code, 0);
    EXPECT_EQ(CountRows("Registrations"), 0);
    EXPECT_EQ(CountRows("ObjectsOnRegistration"), 0);

    // The intact request is accepted even from the anonymous account.
    ASSERT_EQ(Query(kAnonymous, {registration, objects}).code, 0);
    // The row sent with "ID" is found by its S_ID column.
    EXPECT_EQ(OpenTableWhere("Registrations", "S_ID", reg)->GetString("Organisation"), "ИП Кузнецов");
    EXPECT_EQ(
        OpenTableWhere("ObjectsOnRegistration", "ObjectsOnRegistration_Registrations_S_ID", reg)->Count(), 2);
    // Registrations are readable by the operator but not by a customer.
    EXPECT_EQ(Query(kCustomer, {{"Registrations", "get", "", {}}}).code, codes::kAccessDenied);
    EXPECT_EQ(Query(kOperator, {{"Registrations", "get", "", {}}}).Rows("Registrations").size(), 1u);
}

// Each case puts SQL text into a different part of a condition. Text in the value slot is treated
// as a plain value that matches no user, so the reply is code 0 with no rows. Text in the field or
// operand slot, or a truncated condition, is an error. An unknown type word is not an error and
// matches nothing.
TEST_F(DevServiceExchange, ConditionsCarryingSqlAreValuesOrErrorsAndChangeNothing) {
    const struct {
        const char* name;
        QString condition;
        bool error;
    } cases[] = {
        {"value-or-true", Condition("Login", "x' OR '1'='1"), false},
        {"value-drop", Condition("FIO", "'; DROP TABLE Users; --"), false},
        {"field-or", UnionAND({Compare("Login) OR (1=1", coEqual, "x")}).ToStr(), true},
        {"field-drop", "AND,\"S_ID=S_ID; DROP TABLE Users; --\",=,String,x", true},
        {"operand", "\"AND 1=1) OR (1\",Login,=,String,x", true},
        {"type-word", "AND,Login,=,Nonsense,x", false},
        {"truncated", "AND,Login,=", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both a customer and the operator must get the same outcome, since their reads are
        // filtered differently.
        for (const Account& who : {kCustomer, kOperator}) {
            const Reply reply = Query(who, {{"Users", "get", c.condition, {}}});
            if (c.error) {
                EXPECT_NE(reply.code, 0);
            } else {
                EXPECT_EQ(reply.code, 0) << reply.description.toStdString();
                EXPECT_TRUE(reply.Rows("Users").empty());
            }
        }
    }
    // Afterwards the table still holds five users and sign-in still works, so no case changed or
    // dropped anything.
    EXPECT_EQ(CountRows("Users"), 5);
    EXPECT_EQ(Send("authorization", kCustomer).code, 0);
}

TEST_F(DevServiceExchange, UnknownAndMalformedRequestsAreAnsweredWithCodes) {
    // Unknown names are answered with kUnknownCommand at all three levels: server command,
    // per-table command and top-level command.
    EXPECT_EQ(Command(kCustomer, "vela_nosuchcommand", "").code, codes::kUnknownCommand);
    EXPECT_EQ(Query(kCustomer, {{"Users", "drop", "", {}}}).code, codes::kUnknownCommand);
    EXPECT_EQ(Send("explode", kCustomer).code, codes::kUnknownCommand);
    // Server commands check credentials. "checksrv" and "ticket", by contrast, succeed with an
    // empty login and password.
    EXPECT_EQ(Command({"ivanov", "wrong"}, "vela_ping", "").code, codes::kBadCredentials);
    EXPECT_EQ(Send("checksrv", {"", ""}).code, 0);
    EXPECT_EQ(Send("ticket", {"", ""}).code, 0);

    // Packets BuildRequest cannot produce go straight to HandlePacket: empty text, a cut-off tag,
    // non-XML, and a document with an internal entity. Each must be answered with a non-zero code
    // and a description.
    for (const QString& text :
         {QString(), QString("<request"), QString("not xml at all"),
          QString("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;&a;</r>")}) {
        RequestSummary summary;
        const Reply reply = ParseReply(service_->HandlePacket(text, summary));
        EXPECT_NE(reply.code, 0) << text.toStdString();
        EXPECT_FALSE(reply.description.isEmpty());
    }
}

// Error texts name the fault without carrying the request or the statement built from it back.
TEST_F(DevServiceExchange, ErrorTextsStayShortWhateverTheRequest) {
    // About three million characters (3 × 1024 × 1024 = 3,145,728, plus the prefix), placed in
    // turn as a server command, a table name and a per-table command.
    const QString longName = "vela_" + QString(3 * 1024 * 1024, 'x');
    const struct {
        const char* name;
        std::vector<Section> sections;
    } cases[] = {
        {"command of megabytes", {{"", longName, "", {}}}},
        {"table of megabytes", {{longName, "get", "", {}}}},
        {"request of megabytes", {{"Users", longName, "", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Query(kCustomer, c.sections);
        EXPECT_NE(reply.code, 0);
        EXPECT_FALSE(reply.description.isEmpty());
        // Under 1200 characters means the megabyte name is not echoed back; left(300) only keeps
        // the failure message readable.
        EXPECT_LT(reply.description.size(), 1200) << reply.description.left(300).toStdString();
    }
    RequestSummary summary;
    // 100,000 nested elements inside a "checksrv" request, which otherwise succeeds without
    // credentials. The kBadRequest must therefore come from the nesting depth alone.
    const Reply deep =
        ParseReply(service_->HandlePacket("<request command=\"checksrv\">" + QString("<n>").repeated(100000) +
                                              QString("</n>").repeated(100000) + "</request>",
                                          summary));
    EXPECT_EQ(deep.code, codes::kBadRequest);
    EXPECT_TRUE(deep.description.contains("nested deeper than")) << deep.description.toStdString();
}

TEST_F(DevServiceExchange, UserDataCarriesSettingsOrganisationAndSubscriptions) {
    // The argument may be a condition on S_ID or, as tested below, the plain ID.
    Reply reply = Command(kCustomer, "vela_getuserdata", Condition("S_ID", kIvanov));
    ASSERT_EQ(reply.code, 0) << reply.description.toStdString();
    ASSERT_EQ(reply.Rows("Users").size(), 1u);
    std::map<QString, QString> settings;
    // Every settings row must point back to the requested user.
    for (const Row& r : reply.Rows("UserSettings")) {
        EXPECT_EQ(r.at("UserSettings_Users_S_ID"), kIvanov);
        settings[r.at("Name")] = r.at("Value");
    }
    // These values come from the substitutions given to SeedIfEmpty in SetUp, and jabberuser is
    // the login at CHAT_DOMAIN.
    EXPECT_EQ(settings["sipserver"], "127.0.0.1:5070");
    EXPECT_EQ(settings["jabberserver"], "chat.test");
    EXPECT_EQ(settings["jabberuser"], "ivanov@chat.test");
    EXPECT_EQ(settings["ftpserver"], "127.0.0.1:2121");
    EXPECT_EQ(reply.Rows("Organisations").size(), 1u);
    EXPECT_EQ(reply.Rows("ObjectsOnOrganisation").size(), 2u);
    EXPECT_EQ(reply.Rows("ServicesOnUser").size(), 3u);

    EXPECT_EQ(Command(kCustomer, "vela_getuserdata", kIvanov).code, 0);  // the plain id works too
    // A customer cannot read another customer's data. The operator can, but gets five settings
    // with the chat password left out.
    EXPECT_EQ(Command(kCustomer, "vela_getuserdata", kSidorov).code, codes::kAccessDenied);
    reply = Command(kOperator, "vela_getuserdata", kSidorov);
    ASSERT_EQ(reply.Rows("UserSettings").size(), 5u);  // without "jabberpassword"
    for (const Row& r : reply.Rows("UserSettings"))
        EXPECT_NE(r.at("Name"), "jabberpassword");
}

TEST_F(DevServiceExchange, InformationFramesGetTheirReferences) {
    Reply reply = Command(kCustomer, "vela_getinformationsonuser", kIvanov);
    ASSERT_EQ(reply.code, 0);
    const auto& news = reply.Rows("InformationsOnUser");
    ASSERT_EQ(news.size(), 3u);
    EXPECT_EQ(news.back().at("Subject"), "Новая версия клиента");  // the newest last: shown first
    EXPECT_EQ(news.back().at(QString::fromUtf8("\u0421ategory")), "Новости");
    EXPECT_EQ(news.front().at(QString::fromUtf8("\u0421ategory")), "Акции");

    reply = Command(kCustomer, "vela_getservicesonuser", kIvanov + ",1");
    ASSERT_EQ(reply.Rows("ServicesOnUser").size(), 2u);  // the hidden service is left out
    EXPECT_EQ(reply.Rows("ServicesOnUser").front().at("ServiceName"), "Техническая поддержка");
    // Numbers come back as text; ORMStrToFloat reads them before comparing.
    EXPECT_EQ(ORMStrToFloat(reply.Rows("ServicesOnUser").front().at("Price")), 1500.0);

    reply = Command(kCustomer, "vela_getincidentsonuser", kIvanov);
    const auto& incidents = reply.Rows("IncidentsOnUser");
    ASSERT_EQ(incidents.size(), 2u);
    // The incident number is compared as text, so its leading zeros must be kept.
    EXPECT_EQ(incidents.front().at("Number"), "000117");
    EXPECT_EQ(incidents.front().at("PerformerFIO"), "Петрова Анна Сергеевна");
    EXPECT_EQ(incidents.front().at("ObjectName"), "Рабочее место бухгалтера (РМ-7)");

    // The argument is "id,from,to" with both dates in ORM text form, covering the last seven days.
    const QString from = ORMDateTimeToStr(now_.addDays(-7)), to = ORMDateTimeToStr(now_);
    reply = Command(kCustomer, "vela_getstatisticsonuser", kIvanov + "," + from + "," + to);
    const auto& stats = reply.Rows("StatisticsOnUser");
    ASSERT_EQ(stats.size(), 1u);  // two rows of one service and object in the week, summed
    EXPECT_EQ(stats.front().at("CallsCount"), "2");
    EXPECT_EQ(ORMStrToFloat(stats.front().at("CallsDuration")), 3785.0);
    EXPECT_EQ(stats.front().at("ServiceName"), "Обновление программ");
    // Date words that do not parse are a kBadRequest, not an empty result.
    EXPECT_EQ(Command(kCustomer, "vela_getstatisticsonuser", kIvanov + ",вчера,сегодня").code,
              codes::kBadRequest);

    EXPECT_EQ(Command(kCustomer, "vela_getincidentsonuser", kSidorov).code, codes::kAccessDenied);
    EXPECT_EQ(Command(kAnonymous, "vela_getservicesonuser", kIvanov + ",1").code, codes::kAccessDenied);
}

TEST_F(DevServiceExchange, HistoryAndFileSendsOfTheChatFrame) {
    // The second argument is a number of days: 7 days give three rows and 1 day gives one. A
    // non-number is a kBadRequest.
    Reply reply = Command(kCustomer, "vela_gethistoryondays", kIvanov + ",7");
    ASSERT_EQ(reply.code, 0);
    ASSERT_EQ(reply.Rows("HistoryOnDays").size(), 3u);
    EXPECT_EQ(reply.Rows("HistoryOnDays")[1].at("AuthorFIO"), "Петрова Анна Сергеевна");
    EXPECT_EQ(Command(kCustomer, "vela_gethistoryondays", kIvanov + ",1").Rows("HistoryOnDays").size(), 1u);
    EXPECT_EQ(Command(kCustomer, "vela_gethistoryondays", kIvanov + ",много").code, codes::kBadRequest);

    // Given a Windows path with a space, the service returns a name ending in the file name with
    // the space turned into "_". The directory is dropped and something unique comes before it.
    reply = Command(kCustomer, "vela_getuniquefilename", "C:\\Документы\\акт сверки.pdf");
    ASSERT_EQ(reply.Rows("UniqueFileName").size(), 1u);
    const QString unique = reply.Rows("UniqueFileName").front().at("value");
    EXPECT_TRUE(unique.endsWith("_акт_сверки.pdf")) << unique.toStdString();
    // A second request for the same file must give a different name.
    EXPECT_NE(Command(kCustomer, "vela_getuniquefilename", "C:\\Документы\\акт сверки.pdf")
                  .Rows("UniqueFileName")
                  .front()
                  .at("value"),
              unique);

    // The argument is "name,size,recipient". Afterwards the customer's history for the day gains a
    // row of MessageType 4 with the name and size, which the operator can also read.
    ASSERT_EQ(Command(kCustomer, "vela_savefilesendinfo", unique + ",2048," + kPetrova).code, 0);
    reply = Command(kOperator, "vela_gethistoryondays", kIvanov + ",1");
    ASSERT_EQ(reply.Rows("HistoryOnDays").size(), 2u);
    const Row& file = reply.Rows("HistoryOnDays").back();
    EXPECT_EQ(file.at("MessageType"), "4");
    EXPECT_EQ(file.at("Text"), unique);
    EXPECT_EQ(file.at("FileSize"), "2048");
    // A name climbing out of the directory with ".." is refused.
    EXPECT_EQ(Command(kCustomer, "vela_savefilesendinfo", "../../x,1," + kPetrova).code, codes::kBadRequest);
}

TEST_F(DevServiceExchange, OperatorServesACustomer) {
    // Only operators may begin service or read the desk's messages.
    EXPECT_EQ(Command(kCustomer, "vela_beginservice", kSidorov).code, codes::kAccessDenied);
    EXPECT_EQ(Command(kCustomer, "vela_getmessagesforoperator", "").code, codes::kAccessDenied);
    // Beginning service stores the customer's login as the operator's ConnectedUserLogin, and
    // ending service clears it to an empty string.
    ASSERT_EQ(Command(kOperator, "vela_beginservice", kIvanov).code, 0);
    EXPECT_EQ(OpenTableWhere("TmpOperators", "OperatorID", kPetrova)->GetString("ConnectedUserLogin"),
              "ivanov");
    ASSERT_EQ(Command(kOperator, "vela_endservice", kIvanov).code, 0);
    EXPECT_EQ(OpenTableWhere("TmpOperators", "OperatorID", kPetrova)->GetString("ConnectedUserLogin"), "");
    EXPECT_EQ(Command(kOperator, "vela_beginservice", "NO-SUCH-USER").code, codes::kNotFound);

    // The operator's workplace learns whom it serves; a live chat message names its author by chat
    // address (with or without resource, in any case), which serves the same customer.
    for (const QString& customer : {kIvanov, QString("ivanov@chat.test"), QString("Ivanov@Chat.Test/vela")}) {
        const Reply served = Command(kOperator, "vela_beginservice", customer);
        ASSERT_EQ(served.code, 0) << customer.toStdString();
        ASSERT_EQ(served.Rows("Users").size(), 1u) << customer.toStdString();
        EXPECT_EQ(served.Rows("Users").front().at("Login"), "ivanov");
        std::map<QString, QString> accounts;
        for (const Row& r : served.Rows("UserSettings"))
            accounts[r.at("Name")] = r.at("Value");
        EXPECT_EQ(accounts["sipuser"], "1001");
        EXPECT_EQ(accounts["jabberuser"], "ivanov@chat.test");
        EXPECT_EQ(accounts.count("sippassword"), 0u);
        EXPECT_EQ(OpenTableWhere("TmpOperators", "OperatorID", kPetrova)->GetString("ConnectedUserLogin"),
                  "ivanov");
    }
    EXPECT_EQ(Command(kOperator, "vela_beginservice", "nobody@chat.test").code, codes::kNotFound);
    // Ending service returns no Users rows.
    EXPECT_TRUE(Command(kOperator, "vela_endservice", kIvanov).Rows("Users").empty());

    // With no one served, the desk list holds only the line user's waiting message from the seed.
    const Reply reply = Command(kOperator, "vela_getmessagesforoperator", "");
    ASSERT_EQ(reply.Rows("TmpMessages").size(), 1u);
    EXPECT_EQ(reply.Rows("TmpMessages").front().at("MsgFromID"), kSidorov);
    EXPECT_EQ(reply.Rows("TmpMessages").front().at("MessageType"), "1");

    // A customer learns the serving consultant's identity, not other customers'.
    EXPECT_EQ(Command(kCustomer, "vela_getpersonaldata", kPetrova).Rows("Users").front().at("FIO"),
              "Петрова Анна Сергеевна");
    EXPECT_EQ(Command(kCustomer, "vela_getpersonaldata", kSidorov).code, codes::kAccessDenied);
}

// A customer's chat message that no consultant serves waits for the whole desk and stays in his own
// history; the operator who takes him takes it into their conversation, which her list shows from
// then on together with what either side writes, each message once.
TEST_F(DevServiceExchange, ChatMessagesWaitForTheDeskAndFollowTheCustomerIntoService) {
    // A second operator, used to check what stays hidden from operators who are not serving the
    // customer.
    const Account otherOperator{"kozlova", "kozlova-2026"};
    // Each message gets a distinct ID and a date one more second after now_, so dates follow
    // creation order. For example, the first call makes next 1, giving an ID ending
    // "...000000000101" and date now_ + 1 s.
    int next = 0;
    const auto message = [&](const QString& author, const QString& performer, const QString& text) {
        const FieldList row{
            {"ID", QString("4B000000-0000-4000-8000-0000000001%1").arg(++next, 2, 10, QChar('0'))},
            {"Date", ORMDateTimeToStr(now_.addSecs(next))},
            {"AuthorID", author},
            {"PerformerID", performer},
            {"MessageType", "1"},
            {"Text", text}};
        // A put of one History row, sent by the customer or the operator.
        return Section{"History", "put", "", {row}};
    };
    // The operator's list: text → (sender's address, sender's id, how often).
    const auto list = [&](const Account& op) {
        // Keyed by text, so a message listed twice shows as a count of 2 instead of a second
        // entry.
        std::map<QString, std::tuple<QString, QString, int>> texts;
        const Reply reply = Command(op, "vela_getmessagesforoperator", "");
        for (const Row& r : reply.Rows("TmpMessages")) {
            auto& [from, id, count] = texts[r.at("MsgText")];
            from = r.at("MsgFrom");
            id = r.at("MsgFromID");
            ++count;
        }
        return texts;
    };
    const auto history = [&](const Account& who, const QString& id) {
        QStringList texts;
        // The day's history of that user as seen by `who`.
        const Reply reply = Command(who, "vela_gethistoryondays", id + ",1");
        for (const Row& r : reply.Rows("HistoryOnDays"))
            texts << r.at("Text");
        return texts;
    };

    // An empty PerformerID leaves the message unassigned, so every operator sees it, with the
    // customer's chat address and ID.
    ASSERT_EQ(Query(kCustomer, {message(kIvanov, "", "Первое сообщение")}).code, 0);
    for (const Account& op : {kOperator, otherOperator}) {
        const auto waiting = list(op);
        ASSERT_EQ(waiting.count("Первое сообщение"), 1u) << op.login.toStdString();
        EXPECT_EQ(waiting.at("Первое сообщение"), std::make_tuple(QString("ivanov@chat.test"), kIvanov, 1));
    }
    EXPECT_TRUE(history(kCustomer, kIvanov).contains("Первое сообщение"));

    // Taken into service: hers, not the desk's; in both histories.
    ASSERT_EQ(Command(kOperator, "vela_beginservice", kIvanov).code, 0);
    EXPECT_EQ(list(kOperator).at("Первое сообщение"),
              std::make_tuple(QString("ivanov@chat.test"), kIvanov, 1));
    EXPECT_EQ(list(otherOperator).count("Первое сообщение"), 0u);
    EXPECT_TRUE(history(kOperator, kPetrova).contains("Первое сообщение"));
    EXPECT_TRUE(history(kCustomer, kIvanov).contains("Первое сообщение"));

    // Written before his client learns who serves him, and the operator's answer.
    ASSERT_EQ(Query(kCustomer, {message(kIvanov, "", "Второе сообщение")}).code, 0);
    ASSERT_EQ(Query(kOperator, {message(kPetrova, kIvanov, "Ответ консультанта")}).code, 0);
    auto served = list(kOperator);
    EXPECT_EQ(served.at("Второе сообщение"), std::make_tuple(QString("ivanov@chat.test"), kIvanov, 1));
    EXPECT_EQ(served.at("Ответ консультанта"), std::make_tuple(QString("petrova"), kPetrova, 1));
    EXPECT_EQ(served.at("Первое сообщение"), std::make_tuple(QString("ivanov@chat.test"), kIvanov, 1));
    EXPECT_EQ(list(otherOperator).count("Второе сообщение"), 0u);
    // Each message appears exactly once in both histories.
    for (const QStringList& texts : {history(kOperator, kPetrova), history(kCustomer, kIvanov)}) {
        EXPECT_EQ(texts.count("Второе сообщение"), 1) << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.count("Ответ консультанта"), 1) << texts.join(" | ").toStdString();
    }

    // The service over, her list is the desk's again.
    ASSERT_EQ(Command(kOperator, "vela_endservice", kIvanov).code, 0);
    served = list(kOperator);
    EXPECT_EQ(served.count("Первое сообщение") + served.count("Ответ консультанта"), 0u);
    EXPECT_EQ(served.count("Добрый день, нужна помощь с кассой."), 1u);

    // A waiting message that reached the desk without a row of its own gets one when taken.
    ASSERT_EQ(Command(kOperator, "vela_beginservice", kSidorov).code, 0);
    EXPECT_TRUE(history(kLineUser, kSidorov).contains("Добрый день, нужна помощь с кассой."));
    EXPECT_EQ(list(kOperator).at("Добрый день, нужна помощь с кассой."),
              std::make_tuple(QString("sidorov@chat.test"), kSidorov, 1));
    EXPECT_EQ(list(otherOperator).count("Добрый день, нужна помощь с кассой."), 0u);
}

TEST_F(DevServiceExchange, PingAndCallsThroughTheTelephony) {
    // Pinging as the anonymous account succeeds but records no status. The line user's ping
    // records status 1.
    EXPECT_EQ(Command(kAnonymous, "vela_ping", "").code, 0);
    EXPECT_EQ(CountRows("UsersStatus"), 0);
    ASSERT_EQ(Command(kLineUser, "vela_ping", "").code, 0);
    EXPECT_EQ(OpenTableWhere("UsersStatus", "S_ID", kSidorov)->GetInteger("Status"), 1);

    Reply reply = Command(kLineUser, "vela_makecall", "2000");
    ASSERT_EQ(reply.code, 0);
    // A call is placed without returning any section.
    EXPECT_TRUE(reply.sections.empty());  // a plain query: nothing for the client to apply
    ASSERT_EQ(Command(kLineUser, "vela_makecall", "2001").code, 0);
    // Reads the call's State straight from DevCalls by handle, or -1 when no such call exists. The
    // two calls above got handles 1 and 2 in that order.
    const auto callState = [](int handle) {
        TORMStatement state(ORMManager().DB.Handle(), "select State from DevCalls where Handle = ?");
        state.BindInt64(1, handle);
        return state.Step() ? sqlite3_column_int(state.Handle(), 0) : -1;
    };
    EXPECT_EQ(callState(1), 5);
    // Dropping a call the account did not place returns 0 but leaves the state as it was.
    EXPECT_EQ(Command(kCustomer, "vela_dropcall", "1").code, 0);  // not his call: nothing changes
    EXPECT_EQ(callState(1), 5);
    EXPECT_EQ(Command(kLineUser, "vela_dropcall", "1").code, 0);
    EXPECT_EQ(callState(1), 0);
    EXPECT_EQ(callState(2), 5);
    EXPECT_EQ(Command(kLineUser, "vela_dropcall", "1").code, 0);  // dropping twice changes nothing
    // A number with extra text and a non-numeric handle are each a kBadRequest; the anonymous
    // account may not call.
    EXPECT_EQ(Command(kLineUser, "vela_makecall", "2000; rm").code, codes::kBadRequest);
    EXPECT_EQ(Command(kLineUser, "vela_dropcall", "abc").code, codes::kBadRequest);
    EXPECT_EQ(Command(kAnonymous, "vela_makecall", "2000").code, codes::kAccessDenied);
}

TEST_F(DevServiceExchange, FirstLoadAndAttachments) {
    // The first load works without credentials and returns the public informations and services
    // but no users.
    Reply reply = Send("firststart", {"", ""});
    ASSERT_EQ(reply.code, 0);
    EXPECT_EQ(reply.Rows("Informations").size(), 3u);
    EXPECT_EQ(reply.Rows("Services").size(), 3u);
    EXPECT_TRUE(reply.Rows("Users").empty());

    // The stored file name is the attachment ID followed by the name given to the client.
    QFile file(QDir(settings_.attachDir).filePath("ATT-1_акт.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("содержимое");
    file.close();
    // A get_attach request carries only an "id" data node and no credentials.
    const auto attach = [this](const QString& id) {
        TORMRequest r;
        r.SetCommand("get_attach");
        QDomElement e = r.CreateDataNode("id");
        e.appendChild(r.XMLDocument.createTextNode(id));
        RequestSummary summary;
        return ParseReply(service_->HandlePacket(r.XML(), summary));
    };
    reply = attach("ATT-1");
    ASSERT_EQ(reply.code, 0);
    ASSERT_EQ(reply.Rows("attach").size(), 1u);
    // The name returned is what follows the ID in the file name, and the content comes back
    // base64-encoded.
    EXPECT_EQ(reply.Rows("attach").front().at("name"), "_акт.txt");
    EXPECT_EQ(QByteArray::fromBase64(reply.Rows("attach").front().at("data").toLatin1()),
              QByteArray("содержимое"));
    // An ID with no file is kNotFound; a path step or a wildcard in the ID is a kBadRequest.
    EXPECT_EQ(attach("ATT-2").code, codes::kNotFound);
    EXPECT_EQ(attach("../ATT-1").code, codes::kBadRequest);
    EXPECT_EQ(attach("*").code, codes::kBadRequest);
}
