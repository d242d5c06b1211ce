// Loading libdw on demand.
#include "client/core/LibDw.h"

#include <dlfcn.h>

namespace vela::core {

namespace {

template <typename F>
bool Resolve(void* handle, const char* name, F& out) {
    // dlsym's untyped result is cast to the exact pointer type of the field it fills. A missing
    // symbol leaves that field null and returns false.
    out = reinterpret_cast<F>(::dlsym(handle, name));
    return out != nullptr;
}

const TLibDw* Load() {
    // RTLD_NOW resolves the library's symbols at open time, and RTLD_LOCAL keeps them out of the
    // global symbol namespace. If the library cannot be opened, the result is null.
    void* handle = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static TLibDw dw{};
    // The && chain stops at the first missing function, and the whole table is then refused.
    const bool ok =
        Resolve(handle, "dwfl_begin", dw.dwfl_begin) && Resolve(handle, "dwfl_end", dw.dwfl_end) &&
        Resolve(handle, "dwfl_report_begin", dw.dwfl_report_begin) &&
        Resolve(handle, "dwfl_report_end", dw.dwfl_report_end) &&
        Resolve(handle, "dwfl_linux_proc_report", dw.dwfl_linux_proc_report) &&
        Resolve(handle, "dwfl_linux_proc_find_elf", dw.dwfl_linux_proc_find_elf) &&
        Resolve(handle, "dwfl_build_id_find_debuginfo", dw.dwfl_build_id_find_debuginfo) &&
        Resolve(handle, "dwfl_addrmodule", dw.dwfl_addrmodule) &&
        Resolve(handle, "dwfl_module_addrinfo", dw.dwfl_module_addrinfo) &&
        Resolve(handle, "dwfl_module_getsrc", dw.dwfl_module_getsrc) &&
        Resolve(handle, "dwfl_lineinfo", dw.dwfl_lineinfo) &&
        Resolve(handle, "dwfl_module_addrdie", dw.dwfl_module_addrdie) &&
        Resolve(handle, "dwarf_getscopes", dw.dwarf_getscopes) &&
        Resolve(handle, "dwarf_tag", dw.dwarf_tag) && Resolve(handle, "dwarf_decl_line", dw.dwarf_decl_line);
    return ok ? &dw : nullptr;
}

}  // namespace

const TLibDw* LibDw() {
    // A function-local static is initialised once, even under concurrent first calls. A failed
    // load is remembered as nullptr and never retried.
    static const TLibDw* loaded = Load();
    return loaded;
}

}  // namespace vela::core
