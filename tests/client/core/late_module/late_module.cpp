// Libraries the exception-trace test loads only after its first report, the way the speech codec
// and the remote-control libraries are loaded at run time. Built twice: the second copy names its
// function differently and is loaded where the first was, after the first is unloaded.
#include <stdexcept>

#ifndef LATE_MODULE_FUNCTION
#define LATE_MODULE_FUNCTION LateModuleThrow
#endif

extern "C" [[gnu::noinline, gnu::visibility("default")]] void LATE_MODULE_FUNCTION() {
    throw std::runtime_error("thrown in a late library");
}
