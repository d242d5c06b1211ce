// CommandResultCodes: result codes of the command channel's commands and their texts.
#pragma once

#include <QString>

namespace vela::core {

enum TVelaCommandResult : int {
    vcrOk = 0,
    vcrException = 1,
    vcrNotSupported = 2,
    vcrCallsUnavailable = 3,
    vcrUpdating = 4,
};

// "Ок", "Исключение при выполнении команды", …; "Неопределенная ошибка №<n>" for any other code.
QString GetErrorDescription(int code);

}  // namespace vela::core
