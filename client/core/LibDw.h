#pragma once
// The parts of libdw that stack descriptions use, loaded on the first description. Linking libdw
// loads it at start, and its start-up code opens libdebuginfod, which brings a second curl and the
// whole GnuTLS stack (about 2.5 MiB resident) into a process that describes a stack only when an
// exception is logged.
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

namespace vela::core {

struct TLibDw {
    decltype(&::dwfl_begin) dwfl_begin;
    decltype(&::dwfl_end) dwfl_end;
    decltype(&::dwfl_report_begin) dwfl_report_begin;
    decltype(&::dwfl_report_end) dwfl_report_end;
    decltype(&::dwfl_linux_proc_report) dwfl_linux_proc_report;
    decltype(&::dwfl_linux_proc_find_elf) dwfl_linux_proc_find_elf;
    decltype(&::dwfl_build_id_find_debuginfo) dwfl_build_id_find_debuginfo;
    decltype(&::dwfl_addrmodule) dwfl_addrmodule;
    decltype(&::dwfl_module_addrinfo) dwfl_module_addrinfo;
    decltype(&::dwfl_module_getsrc) dwfl_module_getsrc;
    decltype(&::dwfl_lineinfo) dwfl_lineinfo;
    decltype(&::dwfl_module_addrdie) dwfl_module_addrdie;
    decltype(&::dwarf_getscopes) dwarf_getscopes;
    decltype(&::dwarf_tag) dwarf_tag;
    decltype(&::dwarf_decl_line) dwarf_decl_line;
};

// The loaded library, or nullptr when it or one of its functions is missing. Loaded once, never unloaded.
const TLibDw* LibDw();

}  // namespace vela::core
