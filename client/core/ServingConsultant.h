// ServingConsultant: the consultant assigned to a customer, kept across restarts of the program until
// the customer signs out, so that both sides still agree who serves whom after his client restarts.
// Kept as the command that assigned her, in a file per login in the client's folder, written as the
// unsent chat messages are (owner-only, replaced whole, regular files only).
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

}  // namespace vela::core
