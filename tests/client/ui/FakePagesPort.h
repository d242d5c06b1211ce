// A pages port that answers from canned exchange responses and records what the pages asked.
#pragma once

#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "client/core/PagesPort.h"
#include "client/store/orm_Exchange.h"

namespace vela::ui::test {

using Fields = std::vector<std::pair<QString, QString>>;

// A response with one reference of that name holding the rows.
inline std::unique_ptr<vela::store::TORMResponse> Response(const QString& reference,
                                                           const std::vector<Fields>& rows) {
    // Builds a references section named by the argument, with one row element per entry and one
    // field element per name and value pair.
    auto response = std::make_unique<vela::store::TORMResponse>();
    // The section comes from CreateDataNode; rows and fields come from CreateNode and are attached
    // here by hand.
    QDomElement section = response->CreateDataNode(QStringLiteral("references"));
    section.setAttribute(QStringLiteral("name"), reference);
    for (const Fields& fields : rows) {
        QDomElement row = response->CreateNode(QStringLiteral("row"));
        for (const auto& [name, value] : fields) {
            QDomElement field = response->CreateNode(QStringLiteral("field"));
            field.setAttribute(QStringLiteral("name"), name);
            // The value goes in as a text node, so the DOM escapes markup characters instead of
            // reading them as elements.
            field.appendChild(response->XMLDocument.createTextNode(value));
            row.appendChild(field);
        }
        section.appendChild(row);
    }
    return response;
}

// Each data query appends a line to calls and wraps the canned response set for it; answers about
// the user and operator come from fields and take no record.
class FakePagesPort : public core::TPagesPort {
public:
    bool signedIn = true;
    bool operatorMode = false;
    core::TPagesUser user{"U-1", "ivanov", "Иванов Иван", "127.0.0.1:21", "ftp", "secret"};
    core::TAuthorNames op{"petrova@localhost", "Петрова Анна"};
    QString filesDir;
    // Shared pointers let one canned response be handed out on every call; History and
    // MessagesForOperator both return history.
    std::shared_ptr<vela::store::TORMResponse> history, news, newsText, services, incidents, statistics;
    QHash<QString, QString> names;         // what UserNames knows
    QHash<QString, QString> namesByLogin;  // what UserNameByLogin knows
    QStringList calls;                     // every request, in order
    // Each SendMessage as a (to, text) pair, kept apart from calls.
    std::vector<std::pair<QString, QString>> sent;

    bool SignedIn() const override { return signedIn; }
    bool IsOperator() const override { return operatorMode; }
    core::TPagesUser User() const override { return user; }
    core::TAuthorNames Operator() const override { return op; }
    QString OperatorId() const override { return "OP-1"; }
    // Follows op, so changing the operator's JID changes this answer.
    QString RemoteJid() const override { return op.OperatorJid; }
    QString ServerAddress() const override { return "localhost:1"; }
    QString ExtraCAFile() const override { return {}; }
    QString FilesDir() const override { return filesDir; }
    void SendMessage(const QString& to, const QString& text) override { sent.emplace_back(to, text); }
    core::TResponseRows History(int days) override {
        // Recorded with the day count, for example "history 7".
        calls << QStringLiteral("history %1").arg(days);
        return core::TResponseRows(history);
    }
    core::TResponseRows MessagesForOperator() override {
        calls << "operator messages";
        return core::TResponseRows(history);
    }
    QHash<QString, QString> UserNames(const QStringList& ids) override {
        // The ids are recorded joined by commas, for example "names A,B".
        calls << "names " + ids.join(',');
        QHash<QString, QString> found;
        // Unknown ids are left out of the result instead of mapping to empty names.
        for (const QString& id : ids)
            if (names.contains(id)) found.insert(id, names.value(id));
        return found;
    }
    QString UserNameByLogin(const QString& login) override {
        calls << "name of " + login;
        // An unknown login gives an empty string.
        return namesByLogin.value(login);
    }
    // Keeps the last '/'-separated part and adds X_: "/tmp/a.txt" gives "X_a.txt"; nothing is
    // recorded.
    QString UniqueFileName(const QString& name) override { return "X_" + name.section('/', -1); }
    void SaveFileSendInfo(const QString& name, const QString& size) override {
        calls << "announce " + name + " " + size;
    }
    core::TResponseRows News() override {
        calls << "news";
        return core::TResponseRows(news);
    }
    core::TResponseRows NewsText(const QString& id) override {
        calls << "news text " + id;
        return core::TResponseRows(newsText);
    }
    core::TResponseRows Services() override {
        calls << "services";
        return core::TResponseRows(services);
    }
    core::TResponseRows Incidents() override {
        calls << "incidents";
        return core::TResponseRows(incidents);
    }
    // The period is ignored; only the request is recorded.
    core::TResponseRows Statistics(const QDateTime&, const QDateTime&) override {
        calls << "statistics";
        return core::TResponseRows(statistics);
    }
};

}  // namespace vela::ui::test
