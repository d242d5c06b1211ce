// The exchange component through an in-process server: numbering, headers, applying received
// rows, sending objects, failures and the exchange log.
#include <QRegularExpression>

#include "exchange_test_fixture.h"

using namespace exchangetest;

namespace {

IInformationsPtr OpenInformations() {
    auto news = std::dynamic_pointer_cast<IInformations>(ORMManager().NewObject(kIID_IInformations));
    news->Open();
    return news;
}

QStringList VisibleIds(const IORMObjectPtr& object) {
    QStringList ids;
    for (object->First(); !object->Eof(); object->Next())
        ids << object->GetID();
    ids.sort();
    return ids;
}

}  // namespace

TEST_F(ExchangeFixture, RequestsAreNumberedFromZeroAndCarryTheStandardHeader) {
    exchange_->Login();
    exchange_->Query("Informations", "get", "AND,InfoType,=,Integer,1");
    exchange_->Query("", "vela_ping", "");
    ASSERT_EQ(requests_.size(), 3u);
    auto login = Request(0);
    EXPECT_EQ(login->GetCommand(), "authorization");
    EXPECT_EQ(login->GetID(), 0);
    EXPECT_EQ(login->GetSessionId(), "");
    EXPECT_EQ(login->AuthorizationInfo().GetLogin(), "ivanov");
    EXPECT_EQ(login->AuthorizationInfo().GetPassword(), "secret");
    EXPECT_EQ(login->AuthorizationInfo().GetClientID(), "CLIENT-1");
    EXPECT_EQ(login->VersionInfo().GetProductName(), "Vela_Client.exe");
    EXPECT_EQ(login->VersionInfo().GetProductVersion(), "1.0.0.0");
    EXPECT_TRUE(login->GetDataNodes("references").isEmpty());

    auto query = Request(1);
    EXPECT_EQ(query->GetCommand(), "query");
    EXPECT_EQ(query->GetID(), 1);
    const auto sections = query->GetDataNodes("references");
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].attribute("name"), "Informations");
    EXPECT_EQ(sections[0].attribute("command"), "get");
    EXPECT_EQ(sections[0].attribute("condition"), "AND,InfoType,=,Integer,1");

    // A server command: empty table name, every attribute present.
    auto ping = Request(2);
    EXPECT_EQ(ping->GetID(), 2);
    const QDomElement cmd = ping->GetDataNodes("references")[0];
    EXPECT_TRUE(cmd.hasAttribute("name") && cmd.hasAttribute("condition"));
    EXPECT_EQ(cmd.attribute("command"), "vela_ping");
}

TEST_F(ExchangeFixture, StructuredConditionIsSentInItsTextForm) {
    exchange_->Query("Users", "get",
                     UnionAND({Compare("S_ID", coEqual, "x y"), Compare("S_Deleted", coEqual, false)}));
    EXPECT_EQ(Request(0)->GetDataNodes("references")[0].attribute("condition"),
              QString::fromUtf8("AND,S_ID,=,String,\"x y\",S_Deleted,=,Boolean,Нет"));
}

TEST_F(ExchangeFixture, ReceivedRowsAreStoredAndChangedRowsUpdated) {
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        auto s = b.Section("Informations");
        b.AddRow(s, {{"ID", Id(1)},
                     {"Subject", "Первая"},
                     {"InfoType", "2"},
                     {"Date", "2015-08-12T08:20:24.123+03:00"}});
        b.AddRow(s, {{"id", Id(2)}, {"subject", "Вторая"}, {"Unknown", "ignored"}});
        return b.Text();
    };
    exchange_->Query("Informations", "get", "");
    auto news = OpenInformations();
    ASSERT_EQ(news->Count(), 2);
    ASSERT_TRUE(news->Locate(Id(1)));
    EXPECT_EQ(news->GetSubject(), QString::fromUtf8("Первая"));
    EXPECT_EQ(news->GetInfoType(), 2);
    EXPECT_EQ(news->GetDate(), QDateTime(QDate(2015, 8, 12), QTime(8, 20, 24, 123)));

    // The same id again updates the row instead of adding one.
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        b.AddRow(b.Section("Informations"), {{"ID", Id(1)}, {"Subject", "Изменена"}});
        return b.Text();
    };
    exchange_->Query("Informations", "get", "");
    news = OpenInformations();
    EXPECT_EQ(news->Count(), 2);
    ASSERT_TRUE(news->Locate(Id(1)));
    EXPECT_EQ(news->GetSubject(), QString::fromUtf8("Изменена"));
    EXPECT_EQ(news->GetInfoType(), 2);
    const QStringList& log = exchange_->Log;
    EXPECT_TRUE(log.filter(QString::fromUtf8("Получен изменениый объект. Informations.") + Id(1)).size() ==
                1);
}

TEST_F(ExchangeFixture, UnknownTableFailsAfterTheRequestLogLine) {
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        b.AddRow(b.Section("Informations"), {{"ID", Id(1)}});
        b.AddRow(b.Section("NoSuchTable"), {{"ID", Id(2)}});
        return b.Text();
    };
    try {
        exchange_->Query("", "vela_getuserdata", "");
        FAIL() << "no exception";
    } catch (const ORMException& e) {
        EXPECT_EQ(e.ErrCode(), -1);
        EXPECT_EQ(e.Message(), QString::fromUtf8("Объект с идентификатором NoSuchTable не определен."));
    }
    ASSERT_GE(exchange_->Log.size(), 2);
    EXPECT_TRUE(exchange_->Log.last().contains(QString::fromUtf8("Запрос \"query\". Продолжительность: ")))
        << exchange_->Log.last().toStdString();
    EXPECT_TRUE(exchange_->Log.last().endsWith(QString::fromUtf8("Результат: 0 (OK)")));
    EXPECT_TRUE(exchange_->Log[exchange_->Log.size() - 2].contains(
        QString::fromUtf8("Загрузка ответа сервера. Продолжительность: ")));
    // The section before the failing one stays applied.
    EXPECT_EQ(OpenInformations()->Count(), 1);
}

TEST_F(ExchangeFixture, ClearLeavesExactlyTheReceivedRowsVisible) {
    auto news = OpenInformations();
    for (int i : {10, 11}) {
        news->Append();
        news->SetID(Id(i));
    }
    news->Commit();
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        auto s = b.Section("Informations", "Clear");
        for (int i : {1, 2, 3})
            b.AddRow(s, {{"ID", Id(i)}, {"Subject", QString::number(i)}});
        return b.Text();
    };
    exchange_->Query("Informations", "get", "");
    EXPECT_EQ(VisibleIds(OpenInformations()), QStringList({Id(1), Id(2), Id(3)}));
    EXPECT_EQ(CountRows("Informations"), 5);
    EXPECT_EQ(CountRows("Informations", "S_Deleted"), 2);
    EXPECT_EQ(
        exchange_->Log.filter(QString::fromUtf8("Получена команда на очистку справочника. Informations"))
            .size(),
        1);
}

TEST_F(ExchangeFixture, DeletionsAndARowMatchingADeletedOne) {
    auto news = OpenInformations();
    for (int i : {1, 2}) {
        news->Append();
        news->SetID(Id(i));
    }
    news->Commit();
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        auto s = b.Section("Informations");
        b.AddDeleted(s, {Id(1), Id(9)});  // a missing id is only logged
        return b.Text();
    };
    exchange_->Query("Informations", "get", "");
    EXPECT_EQ(VisibleIds(OpenInformations()), QStringList({Id(2)}));
    EXPECT_EQ(exchange_->Log.filter(QString::fromUtf8("Объект удален. Informations.")).size(), 2);

    // The deleted row is not visible to the search: the received one becomes a second row.
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        b.AddRow(b.Section("Informations"), {{"ID", Id(1)}, {"Subject", "снова"}});
        return b.Text();
    };
    exchange_->Query("Informations", "get", "");
    EXPECT_EQ(CountRows("Informations", "S_ID = '" + Id(1) + "'"), 2);
    EXPECT_EQ(CountRows("Informations", "S_ID = '" + Id(1) + "' and S_Deleted"), 1);
    EXPECT_EQ(VisibleIds(OpenInformations()), QStringList({Id(1), Id(2)}));
}

TEST_F(ExchangeFixture, SeveralDeletedElementsAreTheItemsThemselves) {
    auto news = OpenInformations();
    for (int i : {1, 2, 3}) {
        news->Append();
        news->SetID(Id(i));
    }
    news->Commit();
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        auto s = b.Section("Informations");
        for (int i : {1, 3}) {
            QDomElement d = b.Packet().CreateNode("Deleted");
            d.setAttribute("id", Id(i));
            s.appendChild(d);
        }
        return b.Text();
    };
    exchange_->Query("Informations", "get", "");
    EXPECT_EQ(VisibleIds(OpenInformations()), QStringList({Id(2)}));
}

struct ValueCase {
    const char* name;
    const char* field;
    const char* value;
    bool applies;
};

class ExchangeValueForms : public ExchangeFixture, public testing::WithParamInterface<ValueCase> {};

TEST_P(ExchangeValueForms, ValuesInTheirTextForm) {
    const ValueCase c = GetParam();
    reply_ = [&c](const TORMRequest&) {
        ResponseBuilder b;
        b.AddRow(b.Section("Users"), {{"ID", Id(1)}, {"Login", "first"}});
        b.AddRow(b.Section("Registrations"),
                 {{"ID", Id(2)}, {QString::fromUtf8(c.field), QString::fromUtf8(c.value)}});
        return b.Text();
    };
    if (c.applies) {
        EXPECT_NO_THROW(exchange_->Query("", "vela_getuserdata", ""));
        EXPECT_EQ(CountRows("Registrations"), 1);
    } else {
        EXPECT_THROW(exchange_->Query("", "vela_getuserdata", ""), ORMException);
        EXPECT_EQ(CountRows("Registrations"), 0);
    }
    EXPECT_EQ(CountRows("Users"), 1);  // the earlier section stays applied
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeValueForms,
    testing::Values(ValueCase{"bool_da", "Completed", "Да", true},
                    ValueCase{"bool_net", "Completed", "Нет", true},
                    ValueCase{"bool_lower_case", "Completed", "да", false},
                    ValueCase{"bool_true", "Completed", "True", false},
                    ValueCase{"date_29", "StartTime", "2015-08-12T08:20:24.000+03:00", true},
                    ValueCase{"date_no_millis", "StartTime", "2015-08-12T08:20:24+03:00", false},
                    ValueCase{"integer", "ObjectType", "12", true}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(ExchangeFixture, RowWithoutIdFails) {
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        b.AddRow(b.Section("Informations"), {{"Subject", "x"}});
        return b.Text();
    };
    try {
        exchange_->Query("Informations", "get", "");
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Объект с идентификатором id не определен."));
    }
}

// Services declare a Description of their own beside the base one: a row carries two fields of
// that name in field-definition order, and neither may overwrite the other on either side.
TEST_F(ExchangeFixture, ServicesRowKeepsBothOfItsDescriptions) {
    const struct {
        const char* what;
        Row fields;
        QString service;  // the Services column
        QString base;     // the description every object has
    } cases[] = {
        {"both, the base one empty",
         {{"ID", Id(1)},
          {"Name", "Поддержка"},
          {"Description", "Консультации"},
          {"Visibility", "Да"},
          {"Description", ""}},
         "Консультации",
         ""},
        {"both filled", {{"ID", Id(2)}, {"Description", "Своё"}, {"DESCRIPTION", "Общее"}}, "Своё", "Общее"},
        {"only the first, as in stored files", {{"ID", Id(3)}, {"Description", "Одно"}}, "Одно", ""},
        {"the base one by its column",
         {{"ID", Id(4)}, {"S_Descr", "Общее"}, {"Description", "Своё"}},
         "Своё",
         "Общее"},
    };
    for (const auto& c : cases) {
        reply_ = [&](const TORMRequest&) {
            ResponseBuilder b;
            b.AddRow(b.Section("Services"), c.fields);
            return b.Text();
        };
        exchange_->Query("Services", "get", "");
    }
    auto services = ORMManager().NewORMObjectByName("Services");
    services->Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(services->Locate(c.fields.front().second));
        EXPECT_EQ(services->GetString("Description"), c.service);
        EXPECT_EQ(services->GetString("S_Descr"), c.base);
    }

    // Sent back, the row carries each value under its own field, in definition order.
    TORMRequest request;
    exchange_->AddObjectData(request, *services);
    QStringList descriptions;
    const QDomElement section = request.GetDataNodes("references").front();
    for (const QDomElement& row : xmlnodes::SelectChildren(section, "row")) {
        QStringList found;
        bool second = false;
        for (const QDomElement& field : xmlnodes::SelectChildren(row, "field")) {
            if (field.attribute("name") == "Description") found << field.text();
            if (field.attribute("name") == "ID") second = field.text() == Id(2);
        }
        if (second) descriptions = found;
    }
    EXPECT_EQ(descriptions, QStringList({"Своё", "Общее"}));
}

TEST_F(ExchangeFixture, SendObjectSendsLinkedRowsAsSeparateSections) {
    auto reg = std::dynamic_pointer_cast<IRegistrations>(ORMManager().NewObject(kIID_IRegistrations));
    reg->Append();
    reg->SetOrganisation("ООО \"Ромашка\" & <Co>");
    reg->SetCompleted(true);
    reg->SetStartTime(QDateTime(QDate(2015, 8, 12), QTime(8, 20, 24)));
    reg->Commit();
    auto objects = reg->GetObjectsOnRegistration();
    for (const char* name : {"Касса 1", "Касса 2"}) {
        objects->Append();
        objects->SetName(QString::fromUtf8(name));
    }
    objects->Commit();

    const QString regId = reg->GetID();
    exchange_->SendObject(reg);
    EXPECT_TRUE(reg->Eof());  // the object is left at its end
    ASSERT_EQ(requests_.size(), 1u);
    auto request = Request(0);
    EXPECT_EQ(request->GetCommand(), "query");
    const auto sections = request->GetDataNodes("references");
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].attribute("name"), "Registrations");
    EXPECT_EQ(sections[1].attribute("name"), "ObjectsOnRegistration");
    EXPECT_EQ(sections[2].attribute("name"), "ObjectsOnRegistration");
    for (const QDomElement& s : sections) {
        EXPECT_EQ(s.attribute("command"), "put");
        EXPECT_TRUE(s.hasAttribute("condition"));
        EXPECT_EQ(xmlnodes::SelectChildren(s, "row").size(), 1);
    }

    // Every field of the class in definition order, by property name or by link column name.
    auto regObject = std::dynamic_pointer_cast<TORMObject>(reg);
    QStringList expected;
    for (const TFieldDef& d : regObject->FieldsDef())
        expected << d.PropName;
    QStringList sent;
    QDomElement row = sections[0].firstChildElement("row");
    for (QDomElement f = row.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        sent << f.attribute("name");
        if (f.attribute("name") == "Organisation") {
            EXPECT_EQ(f.text(), QString::fromUtf8("ООО \"Ромашка\" & <Co>"));
        }
        if (f.attribute("name") == "Completed") {
            EXPECT_EQ(f.text(), QString::fromUtf8("Да"));
        }
        if (f.attribute("name") == "StartTime") {
            EXPECT_TRUE(f.text().startsWith("2015-08-12T08:20:24.000"));
        }
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(sent.first(), "StartTime");
    EXPECT_EQ(sent.last(), "Description");

    QStringList linkedNames;
    const QDomElement linkedRow = sections[1].firstChildElement("row");
    QString owner;
    for (QDomElement f = linkedRow.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        linkedNames << f.attribute("name");
        if (f.attribute("name") == "ObjectsOnRegistration_Registrations_S_ID") owner = f.text();
    }
    EXPECT_EQ(linkedNames.last(), "ObjectsOnRegistration_Registrations_S_ID");
    EXPECT_EQ(owner, regId);
}

TEST_F(ExchangeFixture, QueryWithResponseReturnsTheUnappliedPacket) {
    reply_ = [](const TORMRequest&) {
        ResponseBuilder b;
        b.AddRow(b.Section("Informations"), {{"ID", Id(1)}});
        return b.Text();
    };
    std::unique_ptr<TORMResponse> response = exchange_->QueryWithResponse("Informations", "get", "");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetDataNodes("references").size(), 1);
    EXPECT_EQ(CountRows("Informations"), 0);
}

struct FailureCase {
    const char* name;
    std::function<QString(const TORMRequest&)> reply;
    int code;
    const char* message;
};

class ExchangeFailures : public ExchangeFixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailures, LoginAndQueryRaiseWithTheCode) {
    reply_ = GetParam().reply;
    for (int call = 0; call < 3; ++call) {
        try {
            if (call == 0) exchange_->Login();
            if (call == 1) exchange_->Query("Informations", "get", "");
            if (call == 2) exchange_->QueryWithResponse("Informations", "get", "");
            FAIL() << "no exception";
        } catch (const ORMException& e) {
            EXPECT_EQ(e.ErrCode(), GetParam().code);
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(GetParam().message)))
                << e.Message().toStdString();
            // Every failure reaches the user with a reason, never as the "OK" of success.
            EXPECT_FALSE(e.Message().trimmed().isEmpty());
            EXPECT_NE(e.Message().trimmed(), "OK");
        }
        EXPECT_TRUE(exchange_->Log.last().contains(QString("Результат: %1").arg(GetParam().code)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeFailures,
    testing::Values(
        FailureCase{"server_demands_update",
                    [](const TORMRequest&) { return ResponseBuilder(-50, "Обновите программу").Text(); }, -50,
                    "Обновите программу"},
        FailureCase{"no_resultinfo", [](const TORMRequest&) { return QString("<response/>"); }, -2,
                    "не содержит кода результата"},
        FailureCase{"empty_code",
                    [](const TORMRequest&) {
                        return QString(
                            "<response><resultinfo><code> </code><description>OK</description>"
                            "</resultinfo></response>");
                    },
                    -2, "не содержит кода результата"},
        FailureCase{"non_numeric_code",
                    [](const TORMRequest&) {
                        return QString(
                            "<response><resultinfo><code>zero</code><description>OK</description>"
                            "</resultinfo></response>");
                    },
                    -2, "неверный код результата «zero»"},
        FailureCase{"overflowing_code",
                    [](const TORMRequest&) {
                        return QString(
                            "<response><resultinfo><code>99999999999999999999</code>"
                            "<description>OK</description></resultinfo></response>");
                    },
                    -2, "неверный код результата «99999999999999999999»"},
        FailureCase{"error_without_description",
                    [](const TORMRequest&) { return ResponseBuilder(7, "").Text(); }, 7,
                    "Сервер сообщил об ошибке 7 без описания."},
        FailureCase{"error_described_as_ok",
                    [](const TORMRequest&) { return ResponseBuilder(12, "OK").Text(); }, 12,
                    "Сервер сообщил об ошибке 12 без описания."},
        FailureCase{"malformed_xml", [](const TORMRequest&) { return QString("<response><resultinfo>"); },
                    1000, ""},
        // The document reader takes these; the packet reader, which reads the sections later, does not.
        FailureCase{"name_the_packet_reader_refuses",
                    [](const TORMRequest&) { return QString("<e $=\"\"/>"); }, 1000, "a name was expected"},
        FailureCase{"cdata_end_in_text",
                    [](const TORMRequest&) {
                        return QString(
                            "<response><resultinfo><code>0</code><description>]]></description>"
                            "</resultinfo></response>");
                    },
                    1000, "']]>' in the text"},
        FailureCase{"handler_throws",
                    [](const TORMRequest&) -> QString { throw std::runtime_error("connection reset"); }, 1000,
                    "connection reset"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// However long a server's text, error messages and log lines quote a bounded part of it.
TEST_F(ExchangeFixture, LongServerTextsAreCutInMessagesAndLogLines) {
    const QString huge(4'000'000, QChar(0x44D));
    const struct {
        const char* name;
        QString reply;
        int code;
    } cases[] = {
        {"description", ResponseBuilder(5, huge).Text(), 5},
        {"unclosed-element", "<response><" + huge + ">", 1000},
        {"mismatched-end-tag", "<response><x></" + huge + "></response>", 1000},
    };
    for (const auto& c : cases) {
        reply_ = [&](const TORMRequest&) { return c.reply; };
        try {
            exchange_->Query("", "vela_ping", "");
            ADD_FAILURE() << c.name;
        } catch (const ORMException& e) {
            EXPECT_EQ(e.ErrCode(), c.code) << c.name;
            EXPECT_LT(e.Message().size(), 2100) << c.name;
            EXPECT_TRUE(e.Message().startsWith(c.code == 5 ? huge.left(100) : QString())) << c.name;
        }
        EXPECT_LT(exchange_->Log.last().size(), 2300) << c.name;
    }
}

TEST_F(ExchangeFixture, LogLinesCarryTheTimeAndLoginClearsTheLog) {
    exchange_->Query("", "vela_ping", "");
    exchange_->Query("", "vela_ping", "");
    EXPECT_EQ(exchange_->Log.size(), 4);  // two applyings, two request lines
    const QRegularExpression form(QString::fromUtf8(
        "^\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}: Запрос \"query\"\\. Продолжительность: \\d+мс\\. "
        "Результат: 0 \\(OK\\)$"));
    EXPECT_TRUE(form.match(exchange_->Log.last()).hasMatch()) << exchange_->Log.last().toStdString();
    exchange_->Login();
    EXPECT_EQ(exchange_->Log.size(), 1);

    const QString info = exchange_->GetInfo();
    EXPECT_TRUE(info.startsWith(QString::fromUtf8("Время последнего обновления: ")));
    EXPECT_TRUE(info.endsWith(QString::fromUtf8("Количество элементов для обмена: 0\r\n")));
    EXPECT_EQ(exchange_->ExchangeLog(), info + exchange_->Log.join("\r\n"));
}

TEST_F(ExchangeFixture, CheckServerAccessAndFirstLoad) {
    QString text = "untouched";
    EXPECT_TRUE(exchange_->CheckServerAccess(text));
    EXPECT_EQ(text, "untouched");
    auto check = Request(0);
    EXPECT_EQ(check->GetCommand(), "checksrv");
    EXPECT_EQ(check->GetID(), 1);
    EXPECT_EQ(check->AuthorizationInfo().GetLogin(), "");
    EXPECT_EQ(check->AuthorizationInfo().GetClientID(), "CLIENT-1");

    reply_ = [](const TORMRequest& r) {
        ResponseBuilder b;
        b.Packet().SetID(77);
        if (r.GetCommand() == "firststart")
            b.AddRow(b.Section("Services"), {{"ID", Id(5)}, {"Name", "Связь"}});
        return b.Text();
    };
    exchange_->FirstLoad();
    ASSERT_EQ(requests_.size(), 3u);
    auto first = Request(1);
    EXPECT_EQ(first->GetCommand(), "firststart");
    EXPECT_EQ(first->AuthorizationInfo().GetLogin(), "");
    EXPECT_EQ(first->VersionInfo().GetProductName(), "");
    auto ticket = Request(2);
    EXPECT_EQ(ticket->GetCommand(), "ticket");
    EXPECT_EQ(ticket->GetID(), 77);
    EXPECT_EQ(ticket->ResultInfo().GetCode(), 0);
    EXPECT_EQ(ticket->ResultInfo().GetDescription(), "OK");
    EXPECT_EQ(CountRows("Services"), 1);

    // A refused first load raises nothing and reports the failure in the confirmation.
    reply_ = [](const TORMRequest&) { return ResponseBuilder(7, "Отказ").Text(); };
    EXPECT_NO_THROW(exchange_->FirstLoad());
    auto refused = Request(4);
    EXPECT_EQ(refused->GetCommand(), "ticket");
    EXPECT_EQ(refused->ResultInfo().GetCode(), 1000);
    EXPECT_EQ(refused->ResultInfo().GetDescription(), QString::fromUtf8("Отказ"));
}
