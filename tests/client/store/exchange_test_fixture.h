// Shared set-up of the exchange tests: the store with the domain entities in memory, the exchange
// component, and an in-process server that records requests and answers with built packets.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "client/store/VelaEntities.h"
#include "client/store/orm_Database.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace exchangetest {

using namespace vela::store;

// A row of a response section: field name and text, in order.
using Row = std::vector<std::pair<QString, QString>>;

// Builds response packets the way a server does.
class ResponseBuilder {
public:
    explicit ResponseBuilder(int code = 0, const QString& description = QStringLiteral("OK")) {
        response_.ResultInfo().SetCode(code);
        response_.ResultInfo().SetDescription(description);
    }
    QDomElement Section(const QString& table, const QString& command = {}) {
        QDomElement s = response_.CreateDataNode(QStringLiteral("references"));
        s.setAttribute(QStringLiteral("name"), table);
        if (!command.isEmpty()) s.setAttribute(QStringLiteral("command"), command);
        return s;
    }
    void AddRow(QDomElement section, const Row& fields) {
        QDomElement row = response_.CreateNode(QStringLiteral("row"));
        for (const auto& [name, value] : fields) {
            QDomElement field = response_.CreateNode(QStringLiteral("field"));
            field.setAttribute(QStringLiteral("name"), name);
            field.appendChild(response_.XMLDocument.createTextNode(value));
            row.appendChild(field);
        }
        section.appendChild(row);
    }
    void AddDeleted(QDomElement section, const QStringList& ids) {
        QDomElement deleted = response_.CreateNode(QStringLiteral("deleted"));
        for (const QString& id : ids) {
            QDomElement item = response_.CreateNode(QStringLiteral("item"));
            item.setAttribute(QStringLiteral("id"), id);
            deleted.appendChild(item);
        }
        section.appendChild(deleted);
    }
    QString Text() const { return response_.XML(); }
    TORMResponse& Packet() { return response_; }

private:
    TORMResponse response_;
};

// A fixed identifier for row n of a test.
inline QString Id(int n) {
    return QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A 29-character date in the exchange's text form.
inline QString DateText(const char* text) {
    return QString::fromLatin1(text);
}

class ExchangeFixture : public testing::Test {
protected:
    void SetUp() override {
        FreeORMManager();
        RegisterVelaObjects();
        RegisterExtraClasses();
        ORMManager().Start(QStringLiteral(":memory:"));
        ORMManager().SetUserName(QStringLiteral("ivanov"));
        ORMManager().SetUserPassword(QStringLiteral("secret"));
        ORMManager().SetClientID(QStringLiteral("CLIENT-1"));
        ORMManager().SetProductName(QStringLiteral("Vela_Client.exe"));
        ORMManager().SetProductVersion(QStringLiteral("1.0.0.0"));
        exchange_ = CreateORMExchange();
        exchange_->AssignClientHandler([this](const QString& request, QString& response) {
            requests_.push_back(request);
            TORMRequest parsed;
            parsed.LoadFromXML(request);
            response = reply_ ? reply_(parsed) : ResponseBuilder().Text();
            return true;
        });
    }
    void TearDown() override {
        exchange_.reset();
        FreeORMManager();
    }

    // Classes a test registers after the domain entities, before the store starts.
    virtual void RegisterExtraClasses() {}

    // The parsed request number i.
    std::unique_ptr<TORMRequest> Request(size_t i) {
        auto r = std::make_unique<TORMRequest>();
        r->LoadFromXML(requests_.at(i));
        return r;
    }

    // Rows of a table by SQL, including rows marked deleted.
    static int CountRows(const QString& table, const QString& where = {}) {
        TORMStatement st(ORMManager().DB.Handle(), QStringLiteral("select count(*) from ") + table +
                                                       (where.isEmpty() ? QString() : " where " + where));
        st.Step();
        return sqlite3_column_int(st.Handle(), 0);
    }

    std::shared_ptr<TORMExchange> exchange_;
    std::vector<QString> requests_;
    std::function<QString(const TORMRequest&)> reply_;
};

}  // namespace exchangetest
