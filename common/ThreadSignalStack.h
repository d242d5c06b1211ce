// An alternate signal stack for the calling thread, so that a fatal signal raised by a stack overflow in
// it still reaches the crash report's handler (which runs on that stack). Every thread we start calls
// it first thing; the stack is given back when the thread ends. A thread that already has a large
// enough one (the main thread, after the crash report started) keeps it.
#pragma once

namespace vela {

void PrepareThreadSignalStack();

}  // namespace vela
