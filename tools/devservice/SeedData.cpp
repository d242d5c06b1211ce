// SeedData: applies the seed fixture through the store's own objects.
#include "tools/devservice/SeedData.h"

#include "client/store/orm_Exchange.h"
#include "client/store/orm_Manager.h"
#include "tools/devservice/ExchangeService.h"
#include "tools/devservice/PasswordHash.h"
#include "tools/devservice/ServiceText.h"

#include <QDomDocument>
#include <QFile>

#include <stdexcept>

namespace vela::devservice {

using namespace vela::store;

namespace {

QDomDocument ReadFixture(const QString& fixturePath) {
    QFile file(fixturePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the seed " + fixturePath.toStdString());
    QDomDocument document;
    QString error;
    if (!document.setContent(file.readAll(), &error))
        throw std::runtime_error("the seed is not well-formed XML: " + error.toStdString());
    return document;
}

QString FieldValue(const QDomElement& row, const QString& name) {
    for (const QDomElement& field : xmlnodes::SelectChildren(row, QStringLiteral("field"))) {
        if (SameText(field.attribute(QStringLiteral("name")), name)) return field.text();
    }
    return {};
}

// True when the text names one of the given values (a server address), not only dates.
bool NamesAValue(const QString& text, const QHash<QString, QString>& values) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (text.contains(QStringLiteral("${") + it.key() + QLatin1Char('}'))) return true;
    }
    return false;
}

}  // namespace

int SeedIfEmpty(const QString& fixturePath, const QHash<QString, QString>& values, const QDateTime& now,
                int passwordIterations) {
    if (OpenTable(QStringLiteral("Users"))->Count() > 0) return 0;
    const QDomDocument document = ReadFixture(fixturePath);

    int written = 0;
    for (const QDomElement& section :
         xmlnodes::SelectChildren(document.documentElement(), QStringLiteral("references"))) {
        const QString table = section.attribute(QStringLiteral("name"));
        TORMObjectPtr object = OpenTableWhere(table, QStringLiteral("S_ID"), QString());
        const bool isUsers = SameText(table, QLatin1String("Users"));
        for (const QDomElement& row : xmlnodes::SelectChildren(section, QStringLiteral("row"))) {
            object->Append();
            std::vector<std::pair<QString, QString>> fields;
            for (const QDomElement& field : xmlnodes::SelectChildren(row, QStringLiteral("field"))) {
                const QString name = field.attribute(QStringLiteral("name"));
                QString value = ExpandPlaceholders(field.text(), values, now);
                if (isUsers && SameText(name, QLatin1String("Password")) && !IsPasswordHash(value))
                    value = HashPassword(value, passwordIterations);
                fields.emplace_back(name, value);
            }
            object->SetRowValues(fields);
            ++written;
        }
        object->Commit();
    }
    return written;
}

int RefreshSeedAddresses(const QString& fixturePath, const QHash<QString, QString>& values) {
    const QDomDocument document = ReadFixture(fixturePath);
    int changed = 0;
    for (const QDomElement& section :
         xmlnodes::SelectChildren(document.documentElement(), QStringLiteral("references"))) {
        const QString table = section.attribute(QStringLiteral("name"));
        for (const QDomElement& row : xmlnodes::SelectChildren(section, QStringLiteral("row"))) {
            std::vector<std::pair<QString, QString>> fields;
            for (const QDomElement& field : xmlnodes::SelectChildren(row, QStringLiteral("field"))) {
                if (NamesAValue(field.text(), values))
                    fields.emplace_back(
                        field.attribute(QStringLiteral("name")),
                        ExpandPlaceholders(field.text(), values, QDateTime::currentDateTime()));
            }
            const QString id = FieldValue(row, QStringLiteral("ID"));
            if (fields.empty() || id.isEmpty()) continue;
            // A row the users removed stays removed; one still there gets this start's addresses.
            TORMObjectPtr stored = OpenTableWhere(table, QStringLiteral("S_ID"), id);
            if (stored->Count() != 1) continue;
            bool differs = false;
            for (const auto& [name, value] : fields)
                differs = differs || stored->GetString(name) != value;
            if (!differs) continue;
            stored->SetRowValues(fields);
            stored->Commit();
            ++changed;
        }
    }
    return changed;
}

}  // namespace vela::devservice
