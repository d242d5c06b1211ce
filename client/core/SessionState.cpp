// The process-wide session state and the controller pointer.
#include "client/core/SessionState.h"

namespace vela::core {

TClient* Client = nullptr;

TSessionState::TEdit::TEdit(TSessionState& owner) : FOwner(owner) {
    ++FOwner.FEditDepth;
}

TSessionState::TEdit::~TEdit() {
    if (--FOwner.FEditDepth == 0) emit FOwner.changed();
}

void TSessionState::Reset() {
    TEdit edit(*this);
    *edit = TSessionVars();
}

TSessionState& Session() {
    static TSessionState state;
    return state;
}

}  // namespace vela::core
