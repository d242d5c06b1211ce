// The change log, the synchronisation run with its hand-back of rows, and attachment downloads.
#include <QDir>
#include <QFile>

#include "exchange_test_fixture.h"
#include "support/PeerProcess.h"

using namespace exchangetest;

namespace {

// A table exchanged both ways, so that its committed rows are recorded for sending.
class TSyncNotes : public TORMObject {
    VELA_ORM_OBJECT(TSyncNotes)
};

TORMClass TSyncNotes::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TSyncNotes>(QStringLiteral("TSyncNotes"), TORMObject::ClassInfo())
            .Implements(QStringLiteral("{6A0C41E2-5B8D-4F31-9E27-1D3C5B7A9F00}"))
            .Table(QStringLiteral("SyncNotes"), detTwoWay)
            .Field(QStringLiteral("Text"), ftString, 100)
            .Build();
    return &info;
}

class ExchangeSync : public ExchangeFixture {
protected:
    void RegisterExtraClasses() override { ORMManager().RegisterORMObject(TSyncNotes::ClassInfo()); }

    QString AddNote(const QString& text) {
        auto notes = ORMManager().NewORMObjectByName("SyncNotes");
        notes->Append();
        notes->SetString("Text", text);
        notes->Commit();
        return notes->GetID();
    }

    // Answers a synchronisation with one new row of the server and confirms tickets.
    static QString SyncReply(const TORMRequest& r) {
        ResponseBuilder b;
        b.Packet().SetID(41);
        if (r.GetCommand() == "syncdata") {
            b.AddRow(b.Section("SyncNotes"), {{"ID", Id(7)}, {"Text", "с сервера"}});
        }
        return b.Text();
    }
};

}  // namespace

TEST_F(ExchangeSync, CommittedChangesAreRecordedOncePerRow) {
    const QString id = AddNote("первая");
    ASSERT_TRUE(exchange_->Changes);
    EXPECT_EQ(exchange_->Changes->Count(), 1);
    exchange_->Changes->First();
    EXPECT_EQ(exchange_->Changes->GetTableOfChange(), "SyncNotes");
    EXPECT_EQ(exchange_->Changes->GetIDOfChange(), id);
    EXPECT_EQ(exchange_->Changes->GetFlagOfChange(), 1);
    EXPECT_EQ(exchange_->Changes->GetExchangeSign(), 0);
    EXPECT_EQ(exchange_->Changes->GetID().size(), 36);

    // Editing the same row again keeps one change-log row.
    auto notes = ORMManager().NewORMObjectByName("SyncNotes");
    notes->Open();
    notes->SetString("Text", "изменена");
    notes->Commit();
    EXPECT_EQ(exchange_->Changes->Count(), 1);

    // Tables exchanged as detNone record nothing; pending rows reach the database on CommitChanges.
    auto news = ORMManager().NewObject(kIID_IInformations);
    news->Append();
    news->Commit();
    EXPECT_EQ(exchange_->Changes->Count(), 1);
    EXPECT_EQ(CountRows("ChangesLog"), 0);
    exchange_->CommitChanges();
    EXPECT_EQ(CountRows("ChangesLog"), 1);
    EXPECT_TRUE(exchange_->GetInfo().contains(QString::fromUtf8("Количество элементов для обмена: 1\r\n")));
}

TEST_F(ExchangeSync, RunSendsChangesAppliesTheServerRowsAndConfirms) {
    const QString id = AddNote("первая");
    reply_ = SyncReply;
    EXPECT_TRUE(exchange_->Execute());
    ASSERT_EQ(requests_.size(), 2u);

    auto sync = Request(0);
    EXPECT_EQ(sync->GetCommand(), "syncdata");
    EXPECT_EQ(sync->AuthorizationInfo().GetLogin(), "ivanov");
    const auto sections = sync->GetDataNodes("references");
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].attribute("name"), "SyncNotes");
    EXPECT_TRUE(xmlnodes::SelectChildren(sections[0], "deleted").isEmpty());
    const auto rows = xmlnodes::SelectChildren(sections[0], "row");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].text().contains(QString::fromUtf8("первая")));

    auto ticket = Request(1);
    EXPECT_EQ(ticket->GetCommand(), "ticket");
    EXPECT_EQ(ticket->GetID(), 41);
    EXPECT_EQ(ticket->ResultInfo().GetCode(), 0);
    EXPECT_EQ(ticket->ResultInfo().GetDescription(), "OK");
    EXPECT_EQ(ticket->AuthorizationInfo().GetClientID(), "CLIENT-1");
    EXPECT_EQ(ticket->AuthorizationInfo().GetLogin(), "");
    EXPECT_TRUE(ticket->GetDataNodes("references").isEmpty());

    // The sent rows left the change log; the server's row is stored and not recorded for sending.
    EXPECT_EQ(CountRows("ChangesLog"), 0);
    EXPECT_EQ(CountRows("SyncNotes"), 2);
    EXPECT_EQ(exchange_->Changes->Count(), 0);
    EXPECT_EQ(exchange_->ExchangeNumber, 2);
    EXPECT_EQ(exchange_->Log.first().mid(17), QString::fromUtf8("Начало обмена."));
    EXPECT_EQ(
        exchange_->Log.filter(QString::fromUtf8("Фиксация списка изменений. Номер обмена:1 Количество: 1 "))
            .size(),
        1);
    EXPECT_EQ(exchange_->Log.filter(QString::fromUtf8("Объект создан или изменен. SyncNotes.") + id).size(),
              1);
    EXPECT_TRUE(exchange_->Log.last().contains(QString::fromUtf8("Завершение обмена. Продолжительность: ")));
}

TEST_F(ExchangeSync, FailedRunHandsTheRowsBack) {
    AddNote("первая");
    reply_ = [](const TORMRequest&) { return ResponseBuilder(5, "Сервер занят").Text(); };
    EXPECT_FALSE(exchange_->Execute());
    EXPECT_EQ(requests_.size(), 1u);  // no confirmation after a refused run
    EXPECT_EQ(CountRows("ChangesLog"), 1);
    EXPECT_EQ(CountRows("ChangesLog", "ExchangeSign = 0 and not S_Deleted"), 1);
    EXPECT_EQ(exchange_->Log.filter(QString::fromUtf8("Ошибка при выполнении обмена\r\nСервер занят")).size(),
              1);

    // The next run takes the same row under its own number and succeeds.
    reply_ = SyncReply;
    EXPECT_TRUE(exchange_->Execute());
    EXPECT_EQ(Request(1)->GetDataNodes("references").size(), 1);
    EXPECT_EQ(exchange_->Log.filter(QString::fromUtf8("Номер обмена:2 Количество: 1 ")).size(), 1);
    EXPECT_EQ(CountRows("ChangesLog"), 0);
}

TEST_F(ExchangeSync, UnappliedServerRowsAreReportedInTheConfirmation) {
    AddNote("первая");
    reply_ = [](const TORMRequest& r) {
        ResponseBuilder b;
        b.Packet().SetID(41);
        if (r.GetCommand() == "syncdata") b.AddRow(b.Section("Unknown"), {{"ID", Id(1)}});
        return b.Text();
    };
    EXPECT_TRUE(exchange_->Execute());
    auto ticket = Request(1);
    EXPECT_EQ(ticket->GetCommand(), "ticket");
    EXPECT_EQ(ticket->GetID(), 41);
    EXPECT_EQ(ticket->ResultInfo().GetCode(), 1000);
    EXPECT_EQ(ticket->ResultInfo().GetDescription(),
              QString::fromUtf8("Объект с идентификатором Unknown не определен."));
    EXPECT_EQ(exchange_->Log.filter(QString::fromUtf8("Ошибка обмена41 :Объект с идентификатором")).size(),
              1);
}

TEST_F(ExchangeSync, AttachmentsAreWrittenToTheDocumentsFolder) {
    vela::test::ScratchDir home("exchange_attach");
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home.path() / "config").string()));

    reply_ = [](const TORMRequest& r) {
        ResponseBuilder b;
        b.Packet().SetID(9);
        if (r.GetCommand() == "get_attach") {
            auto s = b.Section("attach");
            b.AddRow(s, {{"name", "_отчёт.txt"}, {"data", ORMBlobToStr("hello")}});
            b.AddRow(s, {{"name", "/../../escape.txt"}, {"data", ORMBlobToStr("x")}});
            b.AddRow(s, {{"name", "_empty.txt"}, {"data", ""}});
        }
        return b.Text();
    };
    exchange_->GetAttach("A1");
    ASSERT_EQ(requests_.size(), 2u);
    auto request = Request(0);
    EXPECT_EQ(request->GetCommand(), "get_attach");
    EXPECT_EQ(request->XMLDocument.documentElement().firstChildElement("id").text(), "A1");
    EXPECT_EQ(Request(1)->GetCommand(), "ticket");

    const QDir documents(QString::fromStdString((home.path() / "Documents").string()));
    QFile report(documents.filePath(QString::fromUtf8("A1_отчёт.txt")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(report.readAll(), "hello");
    EXPECT_FALSE(QFile::exists(documents.filePath("A1_empty.txt")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString((home.path() / "escape.txt").string())));
    EXPECT_EQ(documents.entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);

    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}
