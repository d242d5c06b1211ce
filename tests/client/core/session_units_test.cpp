// Session pieces without any peer: the settings rows mapping, the remote-control id, chat command
// writing and reading, the command words, the result texts, safe local names for received files and
// the observable session state, the chat outbox file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "client/core/AppException.h"
#include "client/core/CallFailure.h"
#include "client/core/ChatMessageMeaning.h"
#include "client/core/ChatOutbox.h"
#include "client/core/ClientHost.h"
#include "client/core/CommandResultCodes.h"
#include "client/core/FilesFolder.h"
#include "client/core/JabberCmd.h"
#include "client/core/SessionState.h"
#include "client/core/UserSettingsMap.h"
#include "client/store/orm_Values.h"

using namespace vela::core;

namespace {

struct SettingsCase {
    const char* name;
    TSettingRows rows;
    // expected
    QString sipServer, sipUser, sipLogin, sipPassword, phoneCommon, phoneSale, lineName, ftpServer, ftpUser,
        ftpPassword, vnc, jabberCommon;
};

class SettingsMapping : public ::testing::TestWithParam<SettingsCase> {};

// Each case starts from a freshly constructed TSessionVars, so a field that no row names must
// still be empty afterward; the "nothing" case checks this for all twelve fields at once.
TEST_P(SettingsMapping, RowsLandInTheirSessionFields) {
    const SettingsCase& c = GetParam();
    TSessionVars v;
    ApplyUserSettingRows(c.rows, v);
    EXPECT_EQ(v._SIPSettings.Server, c.sipServer);
    // No case has a sipLogin row, yet the expected login equals the sipuser value every time
    // ("1001", "7", "2"), so the login is filled from the user row.
    EXPECT_EQ(v._SIPSettings.User, c.sipUser);
    EXPECT_EQ(v._SIPSettings.Login, c.sipLogin);
    EXPECT_EQ(v._SIPSettings.Password, c.sipPassword);
    EXPECT_EQ(v._PhoneNumberCommon, c.phoneCommon);
    EXPECT_EQ(v._PhoneNumberCommonSale, c.phoneSale);
    EXPECT_EQ(v._UserSettings.LineName, c.lineName);
    EXPECT_EQ(v._UserSettings.FtpServer, c.ftpServer);
    EXPECT_EQ(v._UserSettings.FtpUser, c.ftpUser);
    EXPECT_EQ(v._UserSettings.FtpPassword, c.ftpPassword);
    EXPECT_EQ(v._UserSettings.VNCserver, c.vnc);
    EXPECT_EQ(v._JabberNumberCommon, c.jabberCommon);
    // UsesSIP() is expected true exactly when the line name is empty: "customer" has no linename
    // row and uses SIP, "line-17" does not, and in "last-row-wins" the later empty linename row
    // clears "x", so SIP is used again.
    EXPECT_EQ(v._UserSettings.UsesSIP(), c.lineName.isEmpty());
}

// Four cases: a full customer row set; names in mixed case plus an unknown "colour" row that must
// change nothing; repeated names where the later row wins, including an empty value; and no rows
// at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsMapping,
    ::testing::Values(SettingsCase{"customer",
                                   {{"sipserver", "127.0.0.1:5060"},
                                    {"sipuser", "1001"},
                                    {"sippassword", "sip-1001"},
                                    {"sipphonecommon", "2000"},
                                    {"sipcommonsale", "2001"},
                                    {"ftpserver", "ftp.local"},
                                    {"ftpuser", "ivanov"},
                                    {"ftppassword", "ftp-ivanov"},
                                    {"vncserver", "vnc.local"},
                                    {"jabbercommon", "petrova@localhost"}},
                                   "127.0.0.1:5060",
                                   "1001",
                                   "1001",
                                   "sip-1001",
                                   "2000",
                                   "2001",
                                   "",
                                   "ftp.local",
                                   "ivanov",
                                   "ftp-ivanov",
                                   "vnc.local",
                                   "petrova@localhost"},
                      SettingsCase{
                          "names-ignore-case-unknown-ignored",
                          {{"SIPServer", "a"}, {"SipUser", "7"}, {"LineName", "line-17"}, {"colour", "blue"}},
                          "a",
                          "7",
                          "7",
                          "",
                          "",
                          "",
                          "line-17",
                          "",
                          "",
                          "",
                          "",
                          ""},
                      SettingsCase{"last-row-wins",
                                   {{"sipuser", "1"}, {"sipuser", "2"}, {"linename", "x"}, {"linename", ""}},
                                   "",
                                   "2",
                                   "2",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   ""},
                      SettingsCase{"nothing", {}, "", "", "", "", "", "", "", "", "", "", "", ""}),
    [](const auto& info) {
        // Test names may contain only letters, digits and underscores, so hyphens in the case
        // names become underscores, e.g. "last-row-wins" becomes "last_row_wins".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

TEST(JabberSettingsMapping, NodeDomainResourceAndDesk) {
    struct Case {
        TSettingRows rows;
        QString host, node, domain, password, edTo;
    } cases[] = {
        {{{"jabberserver", "chat.local"}, {"jabberuser", "ivanov@vela.local"}, {"jabberpassword", "p"}},
         "chat.local",
         "ivanov",
         "vela.local",
         "p",
         ""},
        {{{"jabberuser", "ivanov"}, {"jabberserver", "chat.local"}},
         "chat.local",
         "ivanov",
         "chat.local",
         "",
         ""},
        {{{"jabberuser", "a@b@c"}}, "", "a", "b@c", "", ""},
        {{{"jabberserver", "127.0.0.1:35222"}, {"jabberuser", "ivanov"}},
         "127.0.0.1",
         "ivanov",
         "127.0.0.1",
         "",
         ""},
        {{{"JabberCommon", "desk@vela.local"}}, "", "", "", "", "desk@vela.local"},
    };
    for (const Case& c : cases) {
        vela::chat::TJabberSettings s;
        QString desk;
        // The desk string is an out-parameter that receives the same value as EdTo; the last
        // argument is the resource text expected in JIDResource.
        ApplyJabberSettingRows(c.rows, s, desk, "host, user, Vela_Client");
        // The trace uses the node, which is empty for the last case, so a failure there is
        // labelled by an empty string.
        SCOPED_TRACE(c.node.toStdString());
        EXPECT_EQ(s.Host, c.host);
        // Only the case whose server carries ":35222" expects that port; every other case expects
        // 5222, including cases with no server row at all.
        EXPECT_EQ(s.Port, c.host == "127.0.0.1" ? 35222 : 5222);
        EXPECT_EQ(s.JIDNode, c.node);
        EXPECT_EQ(s.JIDDomain, c.domain);
        EXPECT_EQ(s.JIDPassword, c.password);
        EXPECT_EQ(s.EdTo, c.edTo);
        EXPECT_EQ(desk, c.edTo);
        // The resource is checked only when a node was produced; the cases without a user row
        // state nothing about JIDResource.
        if (!c.node.isEmpty()) {
            EXPECT_EQ(s.JIDResource, "host, user, Vela_Client");
        }
    }
}

// Why our call did not come about, by the final status: every failure has words, a cancel or a
// success has none.
TEST(CallFailure, EveryFailureStatusGetsAReason) {
    // Statuses 0, 200, 302 and 487 give no text. From 400 to 699, known statuses map to fixed
    // reasons, with pairs sharing one: 404/484, 486/600 and 503/580. Any other status in that
    // range, e.g. 415 or 699, falls back to a generic text ending in its number, and 700, outside
    // the range, gives nothing.
    const std::pair<int, const char*> cases[] = {
        {0, ""},
        {200, ""},
        {302, ""},
        {487, ""},
        {404, "Звонок не состоялся: номер не найден"},
        {484, "Звонок не состоялся: номер не найден"},
        {486, "Звонок не состоялся: занято"},
        {600, "Звонок не состоялся: занято"},
        {480, "Звонок не состоялся: абонент недоступен"},
        {408, "Звонок не состоялся: нет ответа"},
        {603, "Звонок не состоялся: вызов отклонен"},
        {403, "Звонок не состоялся: нет доступа к телефонии"},
        {488, "Звонок не состоялся: собеседник не принимает звук этого вызова"},
        {503, "Звонок не состоялся: телефония недоступна"},
        {580, "Звонок не состоялся: телефония недоступна"},
        {415, "Звонок не состоялся: ошибка телефонии 415"},
        {699, "Звонок не состоялся: ошибка телефонии 699"},
        {700, ""},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(CallFailureText(status).toStdString(), text) << status;
}

// The text is read as a decimal and XORed with a fixed mask. Non-numeric or empty text reads as 0,
// so "abc", "" and "0" all return the mask itself, and passing the mask's own decimal form returns
// 0, since x ^ x = 0.
TEST(RemoteControlId, DecimalValueXorMask) {
    EXPECT_EQ(RemoteControlIdOf("1001"), 1001 ^ 69767107);
    EXPECT_EQ(RemoteControlIdOf("0"), 69767107);
    EXPECT_EQ(RemoteControlIdOf("abc"), 69767107);
    EXPECT_EQ(RemoteControlIdOf(""), 69767107);
    EXPECT_EQ(RemoteControlIdOf("69767107"), 0);
}

// Secret names are matched ignoring case ("FtpPassword", "RemoteControl_Code"); user, server,
// common and line names are not secret. Only the classification is exercised here, not any
// logging.
TEST(SecretSettings, PasswordsAreNeverLoggedAsTheyAre) {
    for (const char* name : {"sippassword", "FtpPassword", "jabberpassword", "RemoteControl_Code"})
        EXPECT_TRUE(IsSecretSetting(name)) << name;
    for (const char* name : {"sipuser", "ftpserver", "jabbercommon", "linename"})
        EXPECT_FALSE(IsSecretSetting(name)) << name;
}

// The command word comes first as "cmd=word", and the pairs are joined in comma text. An item
// containing a space, comma or quote is wrapped in quotes with inner quotes doubled, e.g. say "hi"
// becomes "q=say ""hi""". An empty value drops its pair, a repeated name keeps its last value, and
// a later empty value removes an earlier one.
TEST(CreateJabberCmd, WritesTheListInCommaText) {
    struct Case {
        QString cmd;
        QStringList names, values;
        QString expected;
    } cases[] = {
        {"remotecontroluserready", {}, {}, "[cmd=remotecontroluserready]"},
        {"file",
         {"authorid", "filename"},
         {"15", "отчёт за май.txt"},
         "[cmd=file,authorid=15,\"filename=отчёт за май.txt\"]"},
        {"x", {"a", "b"}, {"", "2"}, "[cmd=x,b=2]"},                   // empty values are left out
        {"x", {"a", "a"}, {"1", "2"}, "[cmd=x,a=2]"},                  // the last value wins
        {"x", {"a", "a"}, {"1", ""}, "[cmd=x]"},                       // an empty value removes it
        {"x", {"q"}, {"say \"hi\""}, "[cmd=x,\"q=say \"\"hi\"\"\"]"},  // quotes doubled
        {"x", {"list"}, {"1,2"}, "[cmd=x,\"list=1,2\"]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CreateJabberCmd(c.cmd, c.names, c.values), c.expected);
}

TEST(CreateJabberCmd, ArraysOfDifferentLengthAreRefused) {
    try {
        // Two names but one value: the lengths differ, so the call must throw before building any
        // text.
        CreateJabberCmd("x", {"a", "b"}, {"1"});
        // FAIL is reached only if nothing was thrown; an exception of another type would escape
        // the catch and fail the test as uncaught.
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        // what() carries UTF-8 bytes, so it is decoded with fromUtf8 before comparing with the
        // Cyrillic message.
        EXPECT_EQ(QString::fromUtf8(e.what()), "Неверные параметры при вызове функции CreateJabberCmd");
    }
}

// A body counts as a command only when it starts exactly with lowercase "[cmd=". "[CMD=" and a
// leading space leave it plain text, with the whole body as Text. The word is lowercased
// ("OperatorsBusy" becomes "operatorsbusy"), and names are looked up ignoring case. Text is
// whatever follows the first ']', so "]]tail" leaves "]tail". With no ']' at all the body is still
// a command, but its word, values and text are empty.
TEST(ParseJabberCmd, BodiesAndTheirParts) {
    struct Case {
        QString body;
        bool isCommand;
        QString word, name, value, text;
    } cases[] = {
        {"Добрый день", false, "", "", "", "Добрый день"},
        {"[CMD=operatorsbusy]Все заняты", false, "", "", "", "[CMD=operatorsbusy]Все заняты"},
        {" [cmd=operatorsbusy]", false, "", "", "", " [cmd=operatorsbusy]"},
        {"[cmd=OperatorsBusy]Все заняты", true, "operatorsbusy", "", "", "Все заняты"},
        {"[cmd=paramsforcontact,operatorid=15,\"operatorname=Петрова Анна\"]Вас обслуживает консультант",
         true, "paramsforcontact", "OperatorName", "Петрова Анна", "Вас обслуживает консультант"},
        {"[cmd=callinfo,hcall=7,state=8]", true, "callinfo", "state", "8", ""},
        {"[cmd=file", true, "", "cmd", "", ""},  // no closing bracket: no list, no text
        {"[cmd=x,a=1]]tail", true, "x", "a", "1", "]tail"},
        {"[cmd=x,\"q=a \"\"b\"\"\"]", true, "x", "q", "a \"b\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const TJabberCmd cmd = ParseJabberCmd(c.body);
        EXPECT_EQ(cmd.IsCommand, c.isCommand);
        EXPECT_EQ(cmd.Word(), c.word);
        // Plain-text cases have no name to check; every case, command or not, must read an unknown
        // name as empty.
        if (!c.name.isEmpty()) {
            EXPECT_EQ(cmd.Value(c.name), c.value);
        }
        EXPECT_EQ(cmd.Text, c.text);
        EXPECT_EQ(cmd.Value("absent"), "");
    }
}

TEST(ParseJabberCmd, ReadsBackWhatTheWriterWrote) {
    const QStringList names{"sipoperator", "jabberoperator", "operatorid", "operatorname", "operatorlogin"};
    const QStringList values{"2000", "petrova@localhost", "B0000000-0000-4000-8000-000000000001",
                             "Петрова, \"Анна\" Сергеевна", "petrova"};
    // The writer's output ends with ']', so text appended straight after it must come back as
    // Text. The values include a comma, quotes and a GUID-like string, none of which may be cut or
    // altered.
    const TJabberCmd cmd = ParseJabberCmd(CreateJabberCmd("paramsforcontact", names, values) + "текст");
    EXPECT_EQ(cmd.Word(), "paramsforcontact");
    for (qsizetype i = 0; i < names.size(); ++i)
        EXPECT_EQ(cmd.Value(names[i]), values[i]);
    EXPECT_EQ(cmd.Text, "текст");
}

// The command a message asks for, as one line of text for the table below.
QString CommandText(const TChatCommand& command) {
    struct Describe {
        // No command maps to an empty string, which is the "" expected in the table for messages
        // that ask for nothing.
        QString operator()(const std::monostate&) const { return {}; }
        QString operator()(const TChatErrorCommand& c) const { return "error:" + c.ErrorText; }
        QString operator()(const TChatConsultantCommand& c) const {
            // Fields are joined with '|'. The consultant body gives
            // "consultant|2000|petrova@localhost|15|Петрова Анна|petrova", read from sipoperator,
            // jabberoperator, operatorid, operatorname and operatorlogin in that order.
            return QStringList{"consultant", c.PhoneNumber, c.JabberNumber, c.UserID, c.UserFIO, c.UserLogin}
                .join('|');
        }
        QString operator()(const TChatCallInfoCommand& c) const {
            // Numbers are printed in decimal: hcall=7, inboundcall=1 and state=8 from the call
            // body become "call|7|1|+7495|Иванов И.|8".
            return QStringList{
                "call",        QString::number(c.hCall), QString::number(c.InboundCall), c.PhoneNumber,
                c.ContactName, QString::number(c.State)}
                .join('|');
        }
        QString operator()(const TChatRemoteControlReadyCommand&) const { return "remote-ready"; }
        QString operator()(const TChatRemoteControlCancelCommand&) const { return "remote-cancel"; }
    };
    return std::visit(Describe{}, command);
}

// A command is produced only for a received message marked trusted; own messages never carry one.
// A received but untrusted command shows only its text and sets the untrusted flags. A plain text
// from the same sender does not. The type, sender fields and shown text still depend on the word,
// e.g. file and redirect take fromJID, fromFIO and fromID from the body, while operatorsbusy
// becomes a service message signed "Вела".
TEST(ReadChatMessage, WhatEachMessageShowsAndAsksFor) {
    const QString consultant =
        "[cmd=paramsforcontact,sipoperator=2000,jabberoperator=petrova@localhost,operatorid=15,"
        "\"operatorname=Петрова Анна\",operatorlogin=petrova]Вас обслуживает консультант";
    const QString call =
        "[cmd=callinfo,hcall=7,inboundcall=1,phonenumber=+7495,\"contactname=Иванов И.\",state=8]";
    const QString file = "[cmd=file,fromJID=petrova@localhost,fromFIO=Петрова,fromID=15]отчёт.txt";
    struct Case {
        const char* name;
        bool in, trusted;
        QString body;
        int type;
        QString fromJID, fromFIO, fromID, text;
        bool untrusted;
        QString command;
    } cases[] = {
        {"received text", true, false, "Добрый день", hmtMsg, "a@x/r", "", "", "Добрый день", false, ""},
        {"own text", false, false, "Добрый день", hmtMsg, "", "Иванов", "", "Добрый день", false, ""},
        {"a command from a stranger shows only its text", true, false, consultant, hmtMsg, "a@x/r", "", "",
         "Вас обслуживает консультант", true, ""},
        {"a ready customer not yet served", true, false, "[cmd=remotecontroluserready]Ожидание", hmtMsg,
         "a@x/r", "", "", "Ожидание", true, ""},
        {"consultant for its recipient", true, true, consultant, hmtConnectedMsg, "a@x/r", "Вела", "",
         "Вас обслуживает консультант", false, "consultant|2000|petrova@localhost|15|Петрова Анна|petrova"},
        {"consultant as its sender sees it", false, false, consultant, hmtConnectedMsg, "a@x/r", "Вела", "",
         "Вас обслуживает консультант", false, ""},
        {"received error", true, true, "[cmd=error,errortext=Нет связи]x", hmtMsg, "", "", "", "x", false,
         "error:Нет связи"},
        {"own error command", false, false, "[cmd=error,errortext=Нет связи]x", hmtMsg, "", "", "", "x",
         false, ""},
        {"file names its author", true, true, file, hmtFile, "petrova@localhost", "Петрова", "15",
         "отчёт.txt", false, ""},
        {"own file announcement", false, false, file, hmtFile, "petrova@localhost", "Петрова", "15",
         "отчёт.txt", false, ""},
        {"redirect names its author", true, true, "[cmd=redirect,fromJID=b@x,fromFIO=Б,fromID=9]привет",
         hmtMsg, "b@x", "Б", "9", "привет", false, ""},
        {"operators busy", true, true, "[cmd=operatorsbusy]Все заняты", hmtServiceMsg, "a@x/r", "Вела", "",
         "Все заняты", false, ""},
        {"received call info", true, true, call, hmtMsg, "", "", "", "", false, "call|7|1|+7495|Иванов И.|8"},
        {"own call info", false, false, call, hmtMsg, "", "", "", "", false, ""},
        {"customer ready for remote control", true, true, "[cmd=remotecontroluserready]Ожидание",
         hmtServiceMsg, "", "", "", "Ожидание", false, "remote-ready"},
        {"own ready message", false, false, "[cmd=remotecontroluserready]Ожидание", hmtServiceMsg, "", "", "",
         "Ожидание", false, ""},
        {"the other side ends its request", true, true, "[cmd=RemoteControlCancel]Завершено", hmtServiceMsg,
         "", "", "", "Завершено", false, "remote-cancel"},
        {"own end of a request", false, false, "[cmd=remotecontrolcancel]Завершено", hmtServiceMsg, "", "",
         "", "Завершено", false, ""},
        {"operator ready", true, true, "[cmd=RemoteControlOperatorReady]Готов", hmtServiceMsg, "", "", "",
         "Готов", false, ""},
        {"an unknown word shows its text", true, true, "[cmd=later,a=1]текст", hmtMsg, "", "", "", "текст",
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The message is built from its direction, the peer "a@x/r", the body, the trust flag and
        // the own name "Иванов"; the own-text case expects that name as FromFIO and an empty
        // FromJID.
        const TChatMessageMeaning m = ReadChatMessage({c.in, "a@x/r", c.body, c.trusted, "Иванов"});
        EXPECT_EQ(m.MsgType, c.type);
        EXPECT_EQ(m.FromJID, c.fromJID);
        EXPECT_EQ(m.FromFIO, c.fromFIO);
        EXPECT_EQ(m.FromID, c.fromID);
        EXPECT_EQ(m.Text, c.text);
        EXPECT_EQ(m.UntrustedCommand, c.untrusted);
        // UntrustedWord must hold a real word exactly when UntrustedCommand is set, so the two are
        // expected to change together.
        EXPECT_EQ(m.UntrustedWord != jcwNone, c.untrusted);
        // "operator ready" and the unknown word "later" are received and trusted yet produce no
        // command, so only the listed words yield one.
        EXPECT_EQ(CommandText(m.Command), c.command);
    }
}

TEST(CommaText, RoundTrips) {
    // The lists include empty items, an item with a comma and a lone quote, and two empty items,
    // which must come back as two items and not collapse.
    const QStringList lists[] = {{"a"}, {"a", "b c", ""}, {"x,y", "\"", "end"}, {"", ""}};
    for (const QStringList& list : lists)
        EXPECT_EQ(FromCommaText(ToCommaText(list)), list) << ToCommaText(list).toStdString();
}

TEST(CommandWords, KnownWordsIgnoringCase) {
    // Words match ignoring case ("FILE", "Redirect"); an empty word and "paramsforcontacts", one
    // letter longer than a known word, both give jcwNone, so the whole word must match and not
    // just its start.
    const std::pair<const char*, TJabberCmdWord> cases[] = {
        {"error", jcwError},
        {"Redirect", jcwRedirect},
        {"FILE", jcwFile},
        {"operatorsbusy", jcwOperatorsBusy},
        {"ParamsForContact", jcwParamsForContact},
        {"callinfo", jcwCallInfo},
        {"remotecontroluserready", jcwRemoteControlUserReady},
        {"RemoteControlOperatorReady", jcwRemoteControlOperatorReady},
        {"", jcwNone},
        {"paramsforcontacts", jcwNone},
    };
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(JabberCmdWordOf(word), expected) << word;
}

TEST(CommandNumbers, DecimalOrZero) {
    // Surrounding spaces are ignored and a minus sign is accepted, but hex, trailing letters and
    // empty text all give 0, so a result of 0 cannot tell a real zero from unreadable text.
    const std::pair<const char*, int> cases[] = {{"8", 8},    {" 10 ", 10}, {"-1", -1},
                                                 {"0x10", 0}, {"5a", 0},    {"", 0}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReadCmdInt(text), expected) << text;
}

TEST(ErrorDescriptions, EveryCodeHasItsText) {
    // Codes 0 to 4 have fixed texts; any other code, negative ones included, gets a generic text
    // ending in the code, e.g. 5 and -7.
    const std::pair<int, const char*> cases[] = {
        {0, "Ок"},
        {1, "Исключение при выполнении команды"},
        {2, "Команда не поддерживается"},
        {3, "Звонки не доступны"},
        {4, "Обновление программы"},
        {5, "Неопределенная ошибка №5"},
        {-7, "Неопределенная ошибка №-7"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(GetErrorDescription(code), QString::fromUtf8(text));
}

// Only the last path component is kept, with both '/' and '\\' treated as separators, so
// "../../etc/passwd" becomes "passwd" and the Windows path becomes "notes.txt". A newline is
// dropped from the name. A name that leaves nothing usable ("..", "dir/", "") gives an empty
// result. An existing entry gets " (1)" before its extension.
TEST(ReceivedFiles, LandOnlyInsideTheFilesFolderWithoutOverwriting) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder string ends with '/', and every expected path is exactly this string plus the
    // chosen name.
    const QString folder = dir.path() + "/Files/";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile existing(folder + "report.txt");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // The symlink at "link.txt" must count as taken even though it points outside the folder; the
    // case expects "link (1).txt".
    ASSERT_TRUE(QFile::link("/etc/hostname", folder + "link.txt"));

    const std::pair<const char*, QString> cases[] = {
        {"notes.txt", folder + "notes.txt"},
        {"../../etc/passwd", folder + "passwd"},
        {"/etc/shadow", folder + "shadow"},
        {"C:\\Users\\x\\notes.txt", folder + "notes.txt"},
        {"report.txt", folder + "report (1).txt"},
        {"sub/report.txt", folder + "report (1).txt"},
        {"link.txt", folder + "link (1).txt"},
        {"..", ""},
        {"dir/", ""},
        {"", ""},
        {"a\nb.txt", folder + "ab.txt"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(UniqueFileInFolder(folder, name), expected) << name;
}

// Edit() returns a guard, and changes made through nested guards are announced once, when the
// outermost guard ends; Reset() counts as one more change and clears the variables.
TEST(SessionState, OneChangedSignalPerFinishedEdit) {
    TSessionState state;
    QSignalSpy spy(&state, &TSessionState::changed);
    {
        auto outer = state.Edit();
        outer->_UserAuthorized = true;
        {
            auto inner = state.Edit();
            inner->_UserName = "Иванов";
        }
        // The inner guard has ended but the outer one is still alive, so no signal may have been
        // emitted yet.
        EXPECT_EQ(spy.count(), 0);
    }
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(state.Vars()._UserAuthorized);
    EXPECT_EQ(state.Vars()._UserName, "Иванов");
    state.Reset();
    // Reset emits exactly one more signal, bringing the count to 2, and clears _UserAuthorized
    // back to false.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(state.Vars()._UserAuthorized);
}

// Records only view-mode switches and error texts; the other host calls do nothing, so the test
// can see exactly which of the two reactions an exception caused.
class ViewHost : public IClientHost {
public:
    void SetViewMode(TViewMode mode) override { modes.push_back(mode); }
    void ExitAction() override {}
    void ShowLoginDialog() override {}
    void CloseLoginDialog() override {}
    void ShowRegistration() override {}
    void ShowError(const QString& text) override { errors.push_back(text); }
    std::vector<TViewMode> modes;
    std::vector<QString> errors;
};

TEST(ApplicationExceptions, StoreErrorsAreShownOrSwitchToTheUpdateOthersOnlyLogged) {
    ViewHost host;
    // Store error -50 switches the view to vmUpdate and shows no error text.
    OnExceptionApplication(vela::store::ORMException(-50, "Требуется новая версия"), &host);
    EXPECT_EQ(host.modes, std::vector<TViewMode>{vmUpdate});
    EXPECT_TRUE(host.errors.empty());

    // Store error -10 shows its own message text unchanged.
    OnExceptionApplication(vela::store::ORMException(-10, "Неверные имя или пароль"), &host);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "Неверные имя или пароль");

    OnExceptionApplication(std::runtime_error("socket closed"), &host);
    OnExceptionApplication(vela::store::ORMException(-1, "x"), nullptr);  // no window: logged only
    // The counts are unchanged: the runtime_error reached neither list, and the call with a null
    // host had no host to reach.
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.modes.size(), 1u);
}

// The outbox file: one per account that no account name can lead out of the folder, owner-only,
// gone once taken; a file that cannot be read is left as it is.
TEST(ChatOutboxFile, KeepsTheMessagesOfOneAccountForItsOwnerOnly) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    // The account is matched ignoring case, and a trailing '/' on the folder does not change the
    // path, so both calls name one file.
    const QString file = ChatOutboxFile(folder, "Ivanov@LocalHost");
    EXPECT_EQ(file, ChatOutboxFile(folder + "/", "ivanov@localhost"));
    // Account names containing "..", '/' or only ".." must still give a file directly inside the
    // folder.
    for (const char* account : {"../../etc/x@localhost", "a/b@c", ".."}) {
        const QFileInfo info(ChatOutboxFile(folder, account));
        EXPECT_EQ(info.absolutePath(), QFileInfo(folder).absoluteFilePath()) << account;
    }
    // Different accounts must give different files, even when they differ only after the '@'.
    EXPECT_NE(ChatOutboxFile(folder, "a@b"), ChatOutboxFile(folder, "a@c"));

    const std::vector<TOutboxMessage> kept = {{"petrova@localhost", "Первое", ""},
                                              {"petrova@localhost", "Второе \"в кавычках\"\nи строка", ""}};
    ASSERT_TRUE(SaveChatOutbox(file, kept));
    // After a save, no group or other read/write bits may be set on the file.
    EXPECT_EQ(QFile::permissions(file) &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    // Taking returns the messages in their saved order, including quotes and a newline in a body,
    // then deletes the file, so a second take finds nothing.
    EXPECT_EQ(TakeChatOutbox(file), kept);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(TakeChatOutbox(file).empty());

    // Nothing left to keep removes an earlier file.
    ASSERT_TRUE(SaveChatOutbox(file, kept));
    // Saving an empty list removes the file written just before, and does not leave an empty one.
    ASSERT_TRUE(SaveChatOutbox(file, {}));
    EXPECT_FALSE(QFile::exists(file));

    QFile torn(file);
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
    // A truncated JSON text: taking it yields nothing and leaves the file in place, so its
    // contents are not lost.
    torn.write("{\"messages\": [");
    torn.close();
    EXPECT_TRUE(TakeChatOutbox(file).empty());
    EXPECT_TRUE(QFile::exists(file));
}

// Each message keeps the id its stanza carried; a file from before ids were kept reads with none.
TEST(ChatOutboxFile, KeepsEachMessagesStanzaId) {
    QTemporaryDir dir;
    const QString file = ChatOutboxFile(dir.path(), "ivanov@localhost");
    const std::vector<TOutboxMessage> kept = {{"petrova@localhost", "Первое", "vela-abc-1"},
                                              {"petrova@localhost", "Второе", "vela-abc-2"}};
    ASSERT_TRUE(SaveChatOutbox(file, kept));
    // The third field of each message, the stanza id, survives a save and a take unchanged.
    EXPECT_EQ(TakeChatOutbox(file), kept);
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // A file with only "to" and "body" keys reads with an empty id and is not refused.
    old.write(R"({"messages":[{"to":"petrova@localhost","body":"Старое"}]})");
    old.close();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(TakeChatOutbox(file), (std::vector<TOutboxMessage>{{"petrova@localhost", "Старое", ""}}));
}

// Whatever else lies at the outbox's name, planted by someone or left by accident, is neither
// followed nor waited on: a symlink, a FIFO (opening it for reading would block for ever), a folder.
TEST(ChatOutboxFile, RefusesWhatIsNotARegularFileAtItsName) {
    QTemporaryDir dir;
    const QString file = ChatOutboxFile(dir.path(), "ivanov@localhost");
    // A separate file in the same folder, used as the link target so the test can tell whether
    // anything wrote through the link.
    const QString target = dir.filePath("elsewhere.json");
    const std::vector<TOutboxMessage> kept = {{"petrova@localhost", "Текст", "vela-x-1"}};
    struct Row {
        const char* name;
        std::function<bool()> plant;
    };
    // Each row plants something other than a regular file at the outbox path: a dangling symlink,
    // a symlink to a file with content, a FIFO and a directory.
    const Row rows[] = {
        {"symlink to a missing file", [&] { return QFile::link(target, file); }},
        {"symlink to a file",
         [&] {
             QFile t(target);
             return t.open(QIODevice::WriteOnly) &&
                    t.write(R"({"messages":[{"to":"a@b","body":"чужое"}]})") > 0 &&
                    (t.close(), QFile::link(target, file));
         }},
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkdir(file); }},
    };
    for (const Row& r : rows) {
        // The target is removed before each row so that the dangling-link row really dangles, and
        // so that before stays empty unless the row itself writes the target.
        QFile::remove(target);
        ASSERT_TRUE(r.plant()) << r.name;
        QByteArray before;
        // The if-initializer scopes this QFile to the read; before stays empty when the target
        // cannot be opened.
        if (QFile t(target); t.open(QIODevice::ReadOnly)) before = t.readAll();
        // Taking must return at once with nothing; with a FIFO, an open for reading could
        // otherwise wait for a writer.
        EXPECT_TRUE(TakeChatOutbox(file).empty()) << r.name;  // returns at once, takes nothing
        // Both a save with messages and a save of an empty list, which would otherwise delete the
        // file, must fail and leave the planted entry alone.
        EXPECT_FALSE(SaveChatOutbox(file, kept)) << r.name;
        EXPECT_FALSE(SaveChatOutbox(file, {})) << r.name;
        QFile t(target);
        if (t.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(t.readAll(), before) << r.name;  // never written through
        }
        const QFileInfo info(file);
        // The check passes for a symlink, a FIFO or a folder still in place, and fails only if the
        // entry was replaced by a plain regular file.
        EXPECT_FALSE(info.isFile() && !info.isSymLink()) << r.name;  // left as it was
        // No file matching ".chat-outbox-*" may remain in the folder after the refused calls;
        // QDir::Hidden is needed because these names begin with a dot.
        EXPECT_TRUE(QDir(dir.path()).entryList({".chat-outbox-*"}, QDir::Files | QDir::Hidden).isEmpty())
            << r.name;
        // A real folder needs rmdir; unlink removes a symlink itself, not its target, and also
        // removes the FIFO, so the next row starts with the name free.
        if (info.isDir() && !info.isSymLink())
            QDir().rmdir(file);
        else
            ::unlink(QFile::encodeName(file).constData());
    }
}

}  // namespace
