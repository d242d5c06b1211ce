// Why a call of ours did not come about, from the final SIP status the far side or the proxy gave, in
// the words the chat, the history and the window show.
#pragma once

#include <QString>

namespace vela::core {

// "Звонок не состоялся: …" for a failure status (400–699), except 487 (the call was cancelled here);
// empty for no status, a success or a cancel.
QString CallFailureText(int sipStatus);

}  // namespace vela::core
