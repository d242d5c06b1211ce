#include "client/core/DiagnosticsRecord.h"

#include "client/store/VelaEntities.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"

#include <QDateTime>

namespace vela::core {

using namespace vela::store;

void SendDiagnosticsRecord(const QString& fio, const QString& email, const QString& phone,
                           const QString& text) {
    auto record =
        std::dynamic_pointer_cast<TDiagnostics>(ORMManager().NewObjectByName(QStringLiteral("Diagnostics")));
    record->Append();
    record->SetFIO(fio);
    record->SetEmail(email);
    record->SetPhoneNumber(phone);
    record->SetCompleted(false);
    record->SetStartTime(QDateTime::currentDateTime());
    record->SetCompletionTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0)));  // date 0: not completed
    record->SetTextDiagnostics(text);
    record->Commit();
    auto exchange = ORMExchange();
    if (!exchange) exchange = CreateORMExchange();
    exchange->SendObject(std::dynamic_pointer_cast<IORMObject>(record->CurrentItem()));
}

}  // namespace vela::core
