// SeedData: applies the seed fixture through the store's own objects.
#include "tools/devservice/SeedData.h"

#include "client/store/orm_Exchange.h"
#include "client/store/orm_Platform.h"
#include "tools/devservice/ExchangeService.h"
#include "tools/devservice/PasswordHash.h"
#include "tools/devservice/ServiceText.h"

#include <QDomDocument>
#include <QFile>

#include <stdexcept>

namespace vela::devservice {

using namespace vela::store;

int SeedIfEmpty(const QString& fixturePath, const QHash<QString, QString>& values, const QDateTime& now,
                int passwordIterations) {
    if (OpenTable(QStringLiteral("Users"))->Count() > 0) return 0;
    QFile file(fixturePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the seed " + fixturePath.toStdString());
    QDomDocument document;
    QString error;
    if (!document.setContent(file.readAll(), &error))
        throw std::runtime_error("the seed is not well-formed XML: " + error.toStdString());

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

}  // namespace vela::devservice
