// Stack capture with the C library's unwinder, symbols and lines from libdw (loaded when first needed).
#include "client/core/StackTrace.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <QFileInfo>

#include <cstdlib>
#include <mutex>

#include "client/core/LibDw.h"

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

// One libdw session per description, rebuilt when an address falls outside every known module.
// The session holds the ELF and DWARF data of every module it touched (many MB with debug
// information installed); exceptions are rare, so it is released after each description rather
// than kept for the life of the process.
class Symbolizer {
public:
    QStringList Describe(const std::vector<std::uintptr_t>& frames) {
        std::lock_guard lk(lock_);
        QStringList lines;
        for (std::uintptr_t pc : frames)
            lines << DescribeOne(pc);
        Release();
        return lines;
    }

private:
    void Release() {
        if (!dwfl_) return;
        dw_->dwfl_end(dwfl_);
        dwfl_ = nullptr;
        ::malloc_trim(0);  // hand the freed pages back instead of keeping them in the heap
    }

    bool Report() {
        if (dwfl_) dw_->dwfl_end(dwfl_);
        static char* debugPath = nullptr;
        if (!dw_) return false;
        // Separate debug files come from the build-id store only. The standard search ends by asking
        // debuginfod, whose library brings a second curl and GnuTLS into the process (1.3 MiB resident
        // for as long as it runs) and, where a server is configured, would download from inside an
        // error report.
        static const Dwfl_Callbacks callbacks = {dw_->dwfl_linux_proc_find_elf,
                                                 dw_->dwfl_build_id_find_debuginfo, nullptr, &debugPath};
        dwfl_ = dw_->dwfl_begin(&callbacks);
        if (!dwfl_) return false;
        dw_->dwfl_report_begin(dwfl_);
        const int rc = dw_->dwfl_linux_proc_report(dwfl_, ::getpid());
        dw_->dwfl_report_end(dwfl_, nullptr, nullptr);
        return rc == 0;
    }

    Dwfl_Module* ModuleOf(Dwarf_Addr addr) {
        if (!dwfl_ && !Report()) return nullptr;
        Dwfl_Module* mod = dw_->dwfl_addrmodule(dwfl_, addr);
        if (!mod && Report()) mod = dw_->dwfl_addrmodule(dwfl_, addr);
        return mod;
    }

    QString DescribeOne(std::uintptr_t pc) {
        // A return address points after the call; the call itself is one byte earlier.
        const Dwarf_Addr addr = pc ? pc - 1 : 0;
        Dwfl_Module* mod = ModuleOf(addr);
        if (!mod) return QStringLiteral("???");
        GElf_Off offset = 0;
        GElf_Sym sym{};
        const char* name = dw_->dwfl_module_addrinfo(mod, addr, &offset, &sym, nullptr, nullptr, nullptr);
        QString text = name ? Demangle(name) + QStringLiteral(" + ") + QString::number(offset + 1)
                            : QStringLiteral("???");
        Dwfl_Line* line = dw_->dwfl_module_getsrc(mod, addr);
        int lineNo = 0;
        const char* file =
            line ? dw_->dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr) : nullptr;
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
    int ProcedureFirstLine(Dwfl_Module* mod, Dwarf_Addr addr) {
        Dwarf_Addr bias = 0;
        Dwarf_Die* cu = dw_->dwfl_module_addrdie(mod, addr, &bias);
        if (!cu) return 0;
        Dwarf_Die* scopes = nullptr;
        const int n = dw_->dwarf_getscopes(cu, addr - bias, &scopes);
        int first = 0;
        for (int i = 0; i < n; ++i) {
            const int tag = dw_->dwarf_tag(&scopes[i]);
            if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
                if (dw_->dwarf_decl_line(&scopes[i], &first) != 0) first = 0;
                break;
            }
        }
        std::free(scopes);
        return first;
    }

    std::mutex lock_;
    const TLibDw* dw_ = LibDw();  // the symbolizer is made on the first description
    Dwfl* dwfl_ = nullptr;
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
