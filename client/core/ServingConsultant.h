// ServingConsultant: who serves whom, kept across restarts of the program until the user signs out, so
// that both sides still agree after either client restarts: on a customer's side the consultant
// assigned to him (kept as the command that assigned her), on a consultant's side the customer she
// serves. One file per login in the client's folder, written as the unsent chat messages are
// (owner-only, replaced whole, regular files only).
#pragma once

#include <QString>

#include <optional>

#include "client/core/ChatMessageMeaning.h"

namespace vela::core {

// The file of the login inside folder.
QString ServingConsultantFile(const QString& folder, const QString& login);
bool SaveServingConsultant(const QString& fileName, const TChatConsultantCommand& consultant);
// The consultant kept in the file, if any; the file stays.
std::optional<TChatConsultantCommand> LoadServingConsultant(const QString& fileName);
void ForgetServingConsultant(const QString& fileName);

// The customer a consultant serves: his id and chat address.
struct TServedCustomer {
    QString UserID;
    QString Jid;
};
QString ServedCustomerFile(const QString& folder, const QString& login);
bool SaveServedCustomer(const QString& fileName, const TServedCustomer& customer);
std::optional<TServedCustomer> LoadServedCustomer(const QString& fileName);
void ForgetServedCustomer(const QString& fileName);

}  // namespace vela::core
