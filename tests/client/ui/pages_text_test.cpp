// Texts of the chat and information pages, and the pure parts of the chat file transfers.
#include <gtest/gtest.h>

#include <QUrl>

#include "client/core/ChatFileTransfer.h"
#include "client/core/JabberCmd.h"
#include "client/core/PageImageDownload.h"
#include "client/core/ResponseRows.h"
#include "client/store/orm_Exchange.h"
#include "client/ui/HistoryTexts.h"
#include "client/ui/PagesText.h"

namespace vela::ui {
namespace {

// Checks the text helpers behind the chat, news, service and history pages, and the pure helpers
// of chat file transfers, portal links, data-service replies and page pictures, by calling each
// one with fixed inputs and comparing the result with the exact expected string or value. No test
// depends on another or on the real clock: every time-dependent helper is given the fixed moment
// below as "now", so 14:30 on 10 March 2026 makes "today" and "yesterday" stable.
const QDateTime kNow(QDate(2026, 3, 10), QTime(14, 30, 0));

TEST(PagesText, MessageTimeShowsTheDayOnlyForOtherDays) {
    // Same calendar day as now: only hours and minutes, zero-padded.
    EXPECT_EQ(MessageTimeText(QDateTime(QDate(2026, 3, 10), QTime(9, 5)), kNow), "09:05");
    // One minute before midnight of the day before still counts as another day, so the day and the
    // short month name come first.
    EXPECT_EQ(MessageTimeText(QDateTime(QDate(2026, 3, 9), QTime(23, 59)), kNow), "09 мар. 23:59");
}

// The expected texts read: less than 1 hour ago, 1 hour ago, today, yesterday, and a full date.
TEST(PagesText, NewsAgeFromMinutesToDates) {
    struct Row {
        QDateTime date;
        QString text;
    } rows[] = {
        {kNow.addSecs(-30 * 60), "Менее 1 часа назад"},
        {kNow.addSecs(-90 * 60), "1 час назад"},
        {QDateTime(kNow.date(), QTime(8, 0)), "Сегодня"},
        {QDateTime(kNow.date().addDays(-1), QTime(21, 0)), "Вчера"},
        {QDateTime(QDate(2025, 12, 1), QTime(10, 0)), "1 декабря 2025"},
    };
    // 90 minutes gives the whole-hour form, so hours round down; 08:00 today is 6.5 hours back and
    // already reads as today, not as an hour count.
    for (const Row& row : rows)
        EXPECT_EQ(NewsDateText(row.date, kNow), row.text) << row.date.toString().toStdString();
}

TEST(PagesText, ServiceValidityDurationAndPrice) {
    // Dates are passed as day counts from 30 December 1899, as doubles; a count of 0 stands for an
    // open end.
    const double begin = QDate(1899, 12, 30).daysTo(QDate(2026, 1, 1));
    const double end = QDate(1899, 12, 30).daysTo(QDate(2026, 12, 31));
    // Both ends open reads as unlimited; with one end open only the known bound is written, as
    // from or until.
    EXPECT_EQ(ServiceIntervalText(0, 0), "Неограничен");
    EXPECT_EQ(ServiceIntervalText(0, end), "по 31.12.2026");
    EXPECT_EQ(ServiceIntervalText(begin, 0), "с 01.01.2026");
    EXPECT_EQ(ServiceIntervalText(begin, end), "с 01.01.2026 по 31.12.2026");
    // 3725 seconds is 1 h, 2 min, 5 s, written as two-digit fields.
    EXPECT_EQ(DurationText(3725), "01:02:05");
    EXPECT_EQ(DurationText(0), "00:00:00");
    EXPECT_EQ(PriceText("1500"), "1500 руб.");
    // An empty price shows a dash instead of an amount with the currency word.
    EXPECT_EQ(PriceText(""), "-");
}

// Each row gives an address, whether it is a portal link, and the command and argument expected
// from it.
TEST(PagesText, PortalLinks) {
    struct Row {
        const char* address;
        bool ours;
        const char* command;
        const char* argument;
    } rows[] = {
        {"velaportal://information:42", true, "information", "42"},
        {"  VelaPortal://Information:AB-12  ", true, "information", "ab-12"},
        {"velaportal://information:42/", true, "information", "42"},
        {"velaportal://call", true, "call", ""},
        {"https://example.org/velaportal://x", false, "", ""},
        {"velaportal:/information:1", false, "", ""},
    };
    // Surrounding spaces and a trailing slash are dropped and the scheme, command and argument are
    // matched without case, coming back lowercased; a missing colon part gives an empty argument.
    // The scheme has to start the address and be followed by two slashes.
    for (const Row& row : rows) {
        const auto link = ParsePortalLink(QString::fromUtf8(row.address));
        // ASSERT, so a wrong yes-or-no stops the row before the optional is dereferenced.
        ASSERT_EQ(link.has_value(), row.ours) << row.address;
        if (!link) continue;
        EXPECT_EQ(link->Command, row.command) << row.address;
        EXPECT_EQ(link->Argument, row.argument) << row.address;
    }
}

TEST(PagesText, RequiredFieldsListEmptyOnesInOrderOnePerLine) {
    // Each pair is a field's value and its message; values that are empty or only whitespace list
    // their messages in input order, joined by CR LF, with no trailing break.
    EXPECT_EQ(RequiredFieldsMessage({{"  ", "A."}, {"x", "B."}, {"", "C."}, {"\t", "D."}}), "A.\r\nC.\r\nD.");
    // Only emptiness is checked here: a filled value is not listed even if it is not a valid
    // address.
    EXPECT_EQ(RequiredFieldsMessage({{"name", "A."}, {"mail-without-at", "B."}}), "");
}

TEST(PagesText, AuthorNameShowsTheAnnouncedConsultantByName) {
    const core::TAuthorNames op{"Petrova@localhost", "Петрова Анна"};
    // The announced consultant's address is compared without case, so his display name replaces
    // the address.
    EXPECT_EQ(MessageAuthorName("", "petrova@LOCALHOST", op), "Петрова Анна");
    EXPECT_EQ(MessageAuthorName("", "sidorov@localhost", op), "sidorov");
    // A name that came with the message wins over any address.
    EXPECT_EQ(MessageAuthorName("Иванов Иван", "x@y", op), "Иванов Иван");
    // With no consultant announced, or another sender, the part of the address before the at sign
    // is shown.
    EXPECT_EQ(MessageAuthorName("", "sidorov@localhost", {}), "sidorov");
    // A live message carries the sender's resource; a stored one may name him by login only.
    EXPECT_EQ(MessageAuthorName("", "petrova@localhost/pc, user, Vela_Client", op), "Петрова Анна");
    // The resource after the slash is ignored, and a bare login matches the announced address by
    // its part before the at sign.
    EXPECT_EQ(MessageAuthorName("", "petrova", op), "Петрова Анна");
    EXPECT_EQ(MessageAuthorName("", "sidorov@localhost/pc", op), "sidorov");
    // The same login at another domain is not the announced consultant.
    EXPECT_EQ(MessageAuthorName("", "petrova@elsewhere", op), "petrova");
}

// Stored rows are worded from the customer's side; a consultant sees them rewritten into his own,
// with the duration in brackets carried over.
TEST(PagesText, TheConsultantReadsTheCustomersRowsInHisOwnWords) {
    const struct {
        const char* stored;
        const char* read;
    } rows[] = {
        {"Звонит консультант", "Звонок клиенту"},
        {"Консультант подключился к Вашему компьютеру", "Вы подключились к компьютеру клиента"},
        {"Консультант завершил удаленное управление (время соединения 00:01:02)",
         "Вы завершили удаленное управление (время соединения 00:01:02)"},
        {"Завершено удаленное управление (время соединения 00:00:09)",
         "Клиент завершил удаленное управление (время соединения 00:00:09)"},
        {"Завершено ожидание подключения консультанта для удаленного управления",
         "Клиент отменил удаленный доступ до подключения"},
        {"Звонит клиент", "Звонит клиент"},
        {"Звонит консультант?", "Звонит консультант?"},  // a customer's own words stay his
        {"Пропущенный звонок", "Пропущенный звонок"},
    };
    // Only whole known sentences are rewritten: an extra question mark or an unknown sentence
    // stays exactly as stored.
    for (const auto& row : rows)
        EXPECT_EQ(OperatorWording(QString::fromUtf8(row.stored)).toStdString(), row.read);
}

// A history row names its author: the service's name, else the one the client knows for the id, else
// a word for the author's side; an id never shows.
TEST(PagesText, HistoryAuthorIsANameNeverAnId) {
    // The customer's view: his own id and name, the consultant's id and name, and false for the
    // side; the consultant's view swaps the pairs and sets true.
    const TKnownNames customer{"U-1", "Иванов Иван", "OP-1", "Петрова Анна", false};
    TKnownNames consultant{"OP-1", "Петрова Анна", "U-1", "Иванов Иван", true};
    struct Row {
        const TKnownNames* known;
        const char* fio;
        const char* id;
        const char* shown;
    } rows[] = {
        {&customer, "Сидоров Петр", "OP-2", "Сидоров Петр"},
        {&customer, "", "OP-1", "Петрова Анна"},
        {&customer, "", "op-1", "Петрова Анна"},
        {&customer, " ", "U-1", "Иванов Иван"},
        {&customer, "", "C0000000-0000-4000-8000-000000000009", "Консультант"},
        {&customer, "", "", "Консультант"},
        {&consultant, "", "U-1", "Иванов Иван"},
        {&consultant, "", "C0000000-0000-4000-8000-000000000009", "Клиент"},
    };
    // The stored name wins unless it is blank; a known id matches without case; an unknown or
    // empty id gives the word for the other side, the consultant for a customer and the customer
    // for a consultant.
    for (const Row& row : rows)
        EXPECT_EQ(HistoryAuthorName(QString::fromUtf8(row.fio), QString::fromUtf8(row.id), *row.known)
                      .toStdString(),
                  row.shown)
            << row.id;
    consultant.OtherName.clear();  // the served customer's row has not come
    // Even a known id falls back to the side's word when no name is known for it.
    EXPECT_EQ(HistoryAuthorName("", "U-1", consultant).toStdString(), "Клиент");
}

// Without a translation the session's rows read exactly as written; a user's text is never touched.
TEST(PagesText, SessionRowsKeepTheirRussianWithoutATranslation) {
    // The flag off leaves every text untouched, service rows and a user's greeting alike.
    for (const char* text : {"Звонок завершен. Продолжительность звонка 00:01:10", "Пропущенный звонок",
                             "Завершено удаленное управление (время соединения 00:00:12)", "Привет"})
        EXPECT_EQ(ShownRowText(QString::fromUtf8(text), false).toStdString(), text);
    // The flag on applies the consultant's wording.
    EXPECT_EQ(ShownRowText("Звонит консультант", true).toStdString(), "Звонок клиенту");
    EXPECT_EQ(ShownAuthorName("Вела").toStdString(), "Вела");
}

// Fewer than four bytes gives no size; bytes past the fourth are ignored.
TEST(ChatFileTransfer, AnnouncedSizeIsFourLittleEndianBytes) {
    EXPECT_FALSE(vela::core::ReadAnnouncedSize(QByteArray()).has_value());
    EXPECT_FALSE(vela::core::ReadAnnouncedSize(QByteArray("\x01\x02\x03", 3)).has_value());
    EXPECT_EQ(vela::core::ReadAnnouncedSize(QByteArray("\0\0\0\0", 4)), 0u);
    // Little-endian: the first byte is the lowest, so 01 02 03 04 reads as 0x04030201.
    EXPECT_EQ(vela::core::ReadAnnouncedSize(QByteArray("\x01\x02\x03\x04zz", 6)), 0x04030201u);
    // All ones is the largest unsigned 32-bit value, with no sign.
    EXPECT_EQ(vela::core::ReadAnnouncedSize(QByteArray("\xff\xff\xff\xff", 4)), 0xffffffffu);
}

// An empty expected target means the name is refused.
TEST(ChatFileTransfer, DownloadsLandOnlyInsideTheFilesFolder) {
    struct Row {
        const char* name;
        const char* target;  // "" : refused
    } rows[] = {
        {"report.pdf", "/data/Files/report.pdf"},
        {"../../etc/passwd", "/data/Files/passwd"},
        {"C:\\Temp\\a.txt", "/data/Files/a.txt"},
        {"/abs/b.txt", "/data/Files/b.txt"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"dir/", ""},
    };
    // Only the last part of the name after a forward or back slash is kept and joined to the
    // folder, so no name leaves it; a name that leaves nothing, a dot or two dots is refused with
    // an empty string.
    for (const Row& row : rows)
        EXPECT_EQ(vela::core::DownloadTarget("/data/Files", QString::fromUtf8(row.name)), row.target)
            << row.name;
}

TEST(ChatFileTransfer, FtpServerTextAndFileRequest) {
    struct Row {
        const char* text;
        const char* host;
        int port;
    } rows[] = {{"ftp.example:2121", "ftp.example", 2121},
                {"ftp.example", "ftp.example", 21},
                {"ftp.example:x", "ftp.example", 21},
                {" 127.0.0.1:70000 ", "127.0.0.1", 21}};
    // A missing, non-numeric or out-of-range port such as 70000 falls back to 21, and spaces
    // around the text are trimmed.
    for (const Row& row : rows) {
        const auto server = vela::core::ParseFtpServer(row.text);
        EXPECT_EQ(server.Host, row.host) << row.text;
        EXPECT_EQ(server.Port, row.port) << row.text;
    }
    // The user agent carries the request as percent-encoded text, so folder parts and non-ASCII
    // letters must not appear raw.
    const QByteArray agent = vela::core::FileRequestUserAgent("C000-1", "sub/Отчёт 1.pdf");
    // Every byte is a letter, a digit, one of the unreserved marks, or a percent sign starting an
    // escape.
    for (const char c : agent)
        EXPECT_TRUE(QByteArray("%-._~").contains(c) || std::isalnum(static_cast<unsigned char>(c)))
            << agent.data();
    // Decoded, the agent parses as a command whose word is file, with named values.
    const auto cmd = vela::core::ParseJabberCmd(QUrl::fromPercentEncoding(agent));
    EXPECT_EQ(cmd.Word(), "file");
    EXPECT_EQ(cmd.Value("authorid"), "C000-1");
    // Only the file's own name is sent; the sub-folder before the slash is dropped.
    EXPECT_EQ(cmd.Value("filename"), "Отчёт 1.pdf");
}

// A reply of the data service keeps all its references; a page reads the rows of one when it asks:
// every reference of that name (case ignored) in document order, none of another. The rows hold the
// reply itself, so they stay readable after whoever asked has let it go.
TEST(PagesText, ResponseRowsReadTheAskedReferenceFromTheKeptReply) {
    // A shared reply, so the rows built from it below can keep it alive.
    auto reply = std::make_shared<vela::store::TORMResponse>();
    // Adds one references section named by the caller, with one row per value, each holding a
    // single Text field.
    const auto section = [&reply](const QString& name, const QStringList& values) {
        QDomElement references = reply->CreateDataNode(QStringLiteral("references"));
        references.setAttribute(QStringLiteral("name"), name);
        for (const QString& value : values) {
            QDomElement row = reply->CreateNode(QStringLiteral("row"));
            QDomElement field = reply->CreateNode(QStringLiteral("field"));
            field.setAttribute(QStringLiteral("name"), QStringLiteral("Text"));
            field.appendChild(reply->XMLDocument.createTextNode(value));
            row.appendChild(field);
            references.appendChild(row);
        }
    };
    section("HistoryOnDays", {"первая", "вторая"});
    section("Users", {"Иванов Иван"});
    section("historyondays", {"третья"});
    // The reply is moved into the rows; the test's own pointer is left empty.
    core::TResponseRows rows(std::move(reply));
    // The copy holds the same reply, so dropping the original below must not empty it.
    const core::TResponseRows copy = rows;
    // A default-made value holds no reply and answers every name with no rows.
    rows = core::TResponseRows();
    QStringList texts;
    // The name is matched without case, so both history sections are read, first section first.
    for (const core::TResponseRow& row : copy.Rows("HISTORYONDAYS"))
        texts << row.value("Text");
    EXPECT_EQ(texts, (QStringList{"первая", "вторая", "третья"}));
    ASSERT_EQ(copy.Rows("Users").size(), 1u);
    EXPECT_EQ(copy.Rows("Users")[0].value("Text"), "Иванов Иван");
    EXPECT_TRUE(copy.Rows("News").empty());
    // The reset original keeps nothing, though the copy still reads Users.
    EXPECT_TRUE(rows.Rows("Users").empty());
}

// Each row gives an address and the address expected to be loaded, or an empty one when refused.
TEST(PagesText, PagePicturesOnlyFromTheServicesOwnOrigin) {
    const QString server = "data.example.org:8085";
    struct Row {
        const char* address;
        const char* loaded;  // empty: refused
    } rows[] = {
        {"https://data.example.org:8085/img/a.png", "https://data.example.org:8085/img/a.png"},
        {"https://DATA.example.org:8085/img/a.png#x", "https://data.example.org:8085/img/a.png"},
        {"/img/a.png?v=2", "https://data.example.org:8085/img/a.png?v=2"},
        {"img/a.png", "https://data.example.org:8085/img/a.png"},
        {"https://data.example.org/img/a.png", ""},       // the default port is another port
        {"http://data.example.org:8085/img/a.png", ""},   // not over TLS
        {"https://evil.example.org:8085/img/a.png", ""},  // another host
        {"https://data.example.org.evil.example:8085/a.png", ""},
        {"//evil.example.org:8085/a.png", ""},             // a host without a scheme
        {"https://user@data.example.org:8085/a.png", ""},  // credentials in the address
        {"ftp://data.example.org:8085/a.png", ""},
        {"file:///etc/passwd", ""},
        {"data:image/png;base64,AAAA", ""},
    };
    // A picture loads only over https from the known host and port: the host is compared without
    // case and lowercased, the fragment is dropped and the query kept, a relative path is resolved
    // from the root, and credentials, other schemes or hosts and a host-only address give an empty
    // address.
    for (const Row& row : rows)
        EXPECT_EQ(core::OwnHostImageUrl(QUrl(QString::fromUtf8(row.address)), server).toString(),
                  QString::fromUtf8(row.loaded))
            << row.address;
    // The default port written out or left out is the same origin.
    EXPECT_FALSE(
        core::OwnHostImageUrl(QUrl("https://data.example.org/a.png"), "data.example.org:443").isEmpty());
    // An empty server string refuses even a relative path.
    EXPECT_TRUE(core::OwnHostImageUrl(QUrl("/a.png"), "").isEmpty());  // no server known: nothing loads
}

}  // namespace
}  // namespace vela::ui
