// The diagnostics record: the report and the contact data, sent to the data service for support.
#pragma once

#include <QString>

namespace vela::core {

// Creates a Diagnostics row (not completed, started now) and sends it through the exchange of this
// process. Errors of the store or the exchange propagate.
void SendDiagnosticsRecord(const QString& fio, const QString& email, const QString& phone,
                           const QString& text);

}  // namespace vela::core
