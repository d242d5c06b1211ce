// SeedData: fills a new service store from the readable seed fixture (XML "references"/"row"/
// "field" sections like the exchange's own packets, with ${...} placeholders).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include "tools/devservice/PasswordHash.h"

namespace vela::devservice {

// Loads the fixture when the store holds no user yet; returns the number of rows written (0 when
// the store was already seeded). Passwords of Users rows are stored hashed. Throws on a fixture
// that cannot be read or applied.
int SeedIfEmpty(const QString& fixturePath, const QHash<QString, QString>& values, const QDateTime& now,
                int passwordIterations = kPasswordIterations);

// A store seeded on an earlier start keeps its rows (users, history, messages); the rows of the
// fixture that name a server address (${CHAT_HOST}, ${SIP_SERVER} ...) get this start's values, so
// the settings handed out at sign-in follow the servers when their ports change. Returns the
// number of rows changed.
int RefreshSeedAddresses(const QString& fixturePath, const QHash<QString, QString>& values);

}  // namespace vela::devservice
