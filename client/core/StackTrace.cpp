// Stack capture with the C library's unwinder, symbols and lines from libdw.
#include "client/core/StackTrace.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <QFileInfo>

#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace vela::core {

namespace {

QString Demangle(const char* name) {
    if (!name) return QStringLiteral("???");
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        QString s = QString::fromUtf8(out);
        std::free(out);
        return s;
    }
    std::free(out);
    return QString::fromUtf8(name);
}

// How many libraries the dynamic loader has mapped and unmapped since the process started; any
// change means the module list read earlier may be missing a library or naming a gone one.
struct LoaderGeneration {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const LoaderGeneration&) const = default;
};

LoaderGeneration CurrentLoaderGeneration() {
    LoaderGeneration generation;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            auto* g = static_cast<LoaderGeneration*>(data);
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
                g->adds = info->dlpi_adds;
                g->subs = info->dlpi_subs;
            }
            return 1;  // the counters are the same in every entry
        },
        &generation);
    return generation;
}

// One libdw session for the process, rebuilt when the loader has mapped or unmapped a library
// since it was read, and when an address falls outside every known module.
class Symbolizer {
public:
    QStringList Describe(const std::vector<std::uintptr_t>& frames) {
        std::lock_guard lk(lock_);
        const LoaderGeneration now = CurrentLoaderGeneration();
        if (dwfl_ && !(now == generation_)) Report();
        QStringList lines;
        for (std::uintptr_t pc : frames)
            lines << DescribeOne(pc);
        return lines;
    }

private:
    bool Report() {
        if (dwfl_) dwfl_end(dwfl_);
        generation_ = CurrentLoaderGeneration();
        static char* debugPath = nullptr;
        static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                                 nullptr, &debugPath};
        dwfl_ = dwfl_begin(&callbacks);
        if (!dwfl_) return false;
        dwfl_report_begin(dwfl_);
        const int rc = dwfl_linux_proc_report(dwfl_, ::getpid());
        dwfl_report_end(dwfl_, nullptr, nullptr);
        return rc == 0;
    }

    Dwfl_Module* ModuleOf(Dwarf_Addr addr) {
        if (!dwfl_ && !Report()) return nullptr;
        Dwfl_Module* mod = dwfl_addrmodule(dwfl_, addr);
        if (!mod && Report()) mod = dwfl_addrmodule(dwfl_, addr);
        return mod;
    }

    QString DescribeOne(std::uintptr_t pc) {
        // A return address points after the call; the call itself is one byte earlier.
        const Dwarf_Addr addr = pc ? pc - 1 : 0;
        Dwfl_Module* mod = ModuleOf(addr);
        if (!mod) return QStringLiteral("???");
        GElf_Off offset = 0;
        GElf_Sym sym{};
        const char* name = dwfl_module_addrinfo(mod, addr, &offset, &sym, nullptr, nullptr, nullptr);
        QString text = name ? Demangle(name) + QStringLiteral(" + ") + QString::number(offset + 1)
                            : QStringLiteral("???");
        Dwfl_Line* line = dwfl_module_getsrc(mod, addr);
        int lineNo = 0;
        const char* file = line ? dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr) : nullptr;
        if (file && lineNo > 0) {
            text += QStringLiteral(" [") + QFileInfo(QString::fromUtf8(file)).fileName() + QLatin1Char(':') +
                    QString::number(lineNo);
            const int first = ProcedureFirstLine(mod, addr);
            if (first > 0 && lineNo >= first) text += QStringLiteral(" +") + QString::number(lineNo - first);
            text += QLatin1Char(']');
        }
        return text;
    }

    // The declaration line of the innermost function (inlined or not) that holds addr.
    static int ProcedureFirstLine(Dwfl_Module* mod, Dwarf_Addr addr) {
        Dwarf_Addr bias = 0;
        Dwarf_Die* cu = dwfl_module_addrdie(mod, addr, &bias);
        if (!cu) return 0;
        Dwarf_Die* scopes = nullptr;
        const int n = dwarf_getscopes(cu, addr - bias, &scopes);
        int first = 0;
        for (int i = 0; i < n; ++i) {
            const int tag = dwarf_tag(&scopes[i]);
            if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
                if (dwarf_decl_line(&scopes[i], &first) != 0) first = 0;
                break;
            }
        }
        std::free(scopes);
        return first;
    }

    std::mutex lock_;
    Dwfl* dwfl_ = nullptr;
    LoaderGeneration generation_;
};

Symbolizer& TheSymbolizer() {
    static auto* s = new Symbolizer;  // used until the very end of the process
    return *s;
}

}  // namespace

std::vector<std::uintptr_t> CaptureStack(int maxFrames) {
    std::vector<void*> raw(static_cast<size_t>(maxFrames));
    const int n = ::backtrace(raw.data(), maxFrames);
    std::vector<std::uintptr_t> frames;
    frames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        frames.push_back(reinterpret_cast<std::uintptr_t>(raw[static_cast<size_t>(i)]));
    return frames;
}

QStringList DescribeStack(const std::vector<std::uintptr_t>& frames) {
    return TheSymbolizer().Describe(frames);
}

}  // namespace vela::core
