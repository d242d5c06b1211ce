// Texts of the command channel's result codes.
#include "client/core/CommandResultCodes.h"

namespace vela::core {

// Maps each TVelaCommandResult to its Russian text. Any other value, negative ones included, takes
// the default branch with the number appended: code 7 gives "Неопределенная ошибка №7".
QString GetErrorDescription(int code) {
    switch (code) {
        case vcrOk:
            return QStringLiteral("Ок");
        case vcrException:
            return QStringLiteral("Исключение при выполнении команды");
        case vcrNotSupported:
            return QStringLiteral("Команда не поддерживается");
        case vcrCallsUnavailable:
            return QStringLiteral("Звонки не доступны");
        case vcrUpdating:
            return QStringLiteral("Обновление программы");
        default:
            return QStringLiteral("Неопределенная ошибка №") + QString::number(code);
    }
}

}  // namespace vela::core
