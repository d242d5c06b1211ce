// The crash handler. Everything that needs the C++ library, Qt or the heap is done in
// StartCrashReport; the handler itself uses system calls, fixed buffers and the unwinder only.
#include "client/core/CrashReport.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "client/core/CrashFrames.h"
#include "client/core/SafeText.h"
#include "common/BaseLog.h"
#include "common/SystemInfo.h"

namespace vela::core {

namespace {

// One row per handled signal: the number the handler matches on, plus the name and plain meaning
// written into the report's signal line.
struct FatalSignal {
    int number;
    const char* name;
    const char* meaning;
};
// The array index is shared with gPrevious: gPrevious[i] keeps the action that was installed for
// kSignals[i] before StartCrashReport.
constexpr FatalSignal kSignals[] = {
    {SIGSEGV, "SIGSEGV", "invalid memory access"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic error"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGABRT, "SIGABRT", "abort"},
};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// The handler runs on this separate stack, so a report can still be built after the thread's own
// stack overflowed. DescribeFrameSafely keeps its buffers on it.
constexpr std::size_t kAltStackSize = 256 * 1024;
// This depth includes the handler's own frames, which BuildReport skips when it finds the
// interrupted instruction.
constexpr int kMaxFrames = 64;

// What the handler writes, fixed at start.
struct Prepared {
    // Every field is a plain array filled by Copy and always terminated, so the handler reads it
    // without touching Qt or the heap.
    char executable[256];
    char version[64];
    char module[256];
    char dateTimeFormat[96];  // the locale's short date and long time format, one space between
    char timeZone[16];
    char am[16];
    char pm[16];
    // Indexed [Civil::month - 1][0 short, 1 long], as FormatDateTime reads it.
    char monthNames[12][2][40];  // short and long, January first
    // Indexed by Civil::weekday - 1. That matches Qt's numbering (1 = Monday) used to fill it in
    // StartCrashReport.
    char dayNames[7][2][40];     // short and long, Monday first
    // Compared with ThreadId() so the record can label the faulting thread "MainThread".
    std::uint64_t mainThread;
    // Taken once in StartCrashReport, so every report's local time uses the offset in force at
    // start.
    long utcOffset;  // seconds east of UTC
};

// Written only by StartCrashReport, before the handlers exist; the handler only reads it.
Prepared gPrepared;
struct sigaction gPrevious[kSignalCount];
std::atomic<bool> gInstalled{false};
// Set on the first handler entry and never cleared, so a process writes at most one report, even
// when several threads fault.
std::atomic<bool> gReporting{false};
// Kept global rather than on the 256 KiB alternate stack; SafeText writes into it directly.
char gReport[64 * 1024];  // one report, built here and written with one call

// Converts to UTF-8 and keeps at most size - 1 bytes, so the result is always terminated; a
// 20-byte name copied into 16 bytes keeps 15 bytes plus the terminator.
void Copy(char* to, std::size_t size, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), size - 1);
    std::memcpy(to, bytes.constData(), n);
    to[n] = '\0';
}

// Civil date and time from a count of seconds, without the C library's time-zone code.
struct Civil {
    int year, month, day, hour, minute, second;
    int weekday;  // 1 Monday .. 7 Sunday
};

// Worked through for 0 seconds: days = 0, then 719468, era = 4, doe = 135080, yoe = 369, doy =
// 306, mp = 10, giving day 1, month 1, year 369 + 1600 + 1 = 1970.
Civil ToCivil(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Negative counts (before 1970) are floored, so -1 gives rest 86399 and days -1, that is
    // 23:59:59 on the previous day.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // For days = 0 this gives (0 + 7 + 3) % 7 + 1 = 4, Thursday. For days = -1 it gives 3,
    // Wednesday, because the added 7 keeps the sum positive.
    const int weekday = static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;  // 1 January 1970: Thursday
    // Days to year/month/day in the proleptic Gregorian calendar (Howard Hinnant's algorithm).
    days += 719468;
    // Floor division for negative day counts, so each era is a full 400-year cycle of 146097 days.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    Civil c{};
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    c.weekday = weekday;
    return c;
}

// Qt's date and time patterns, with the names of days and months taken from the locale at start.
void FormatDateTime(const Civil& c, int millis, const char* format, SafeText& out) {
    // Walks the pattern one run of equal characters at a time. The run length picks the form, as
    // in Qt patterns: for the day, d gives 5, dd gives 05, ddd the short name and dddd the long
    // name.
    for (const char* p = format; *p;) {
        const char ch = *p;
        int run = 1;
        while (p[run] == ch)
            ++run;
        // Quoted text is copied as it stands. A doubled quote yields one quote character, and an
        // unterminated quote copies up to the end of the pattern.
        if (ch == '\'') {  // quoted text; '' is a quote
            const char* q = p + 1;
            if (*q == '\'') {
                out.Add('\'');
                p += 2;
                continue;
            }
            while (*q && *q != '\'')
                out.Add(*q++);
            p = *q ? q + 1 : q;
            continue;
        }
        // The digit count passed to AddDecimal: 1 for a single letter, 2 for a doubled one.
        const int two = run >= 2 ? 2 : 1;
        switch (ch) {
            case 'd':
                if (run >= 3)
                    out.Add(gPrepared.dayNames[c.weekday - 1][run >= 4 ? 1 : 0]);
                else
                    out.AddDecimal(static_cast<std::uint64_t>(c.day), two);
                break;
            case 'M':
                if (run >= 3)
                    out.Add(gPrepared.monthNames[c.month - 1][run >= 4 ? 1 : 0]);
                else
                    out.AddDecimal(static_cast<std::uint64_t>(c.month), two);
                break;
            case 'y':
                // yyyy gives the full year. Shorter runs give the last two digits, so 2024 with yy
                // gives 24.
                if (run >= 4)
                    out.AddDecimal(static_cast<std::uint64_t>(c.year), 4);
                else
                    out.AddDecimal(static_cast<std::uint64_t>(c.year % 100), 2);
                break;
            case 'H':
                out.AddDecimal(static_cast<std::uint64_t>(c.hour), two);
                break;
            case 'h': {
                // The 12-hour form applies only when the pattern has an AM/PM letter anywhere.
                // Then hour 0 is written as 12 and hour 13 as 1; otherwise h shows 0 to 23.
                const bool twelve = std::strchr(format, 'A') || std::strchr(format, 'a');
                int hour = c.hour;
                if (twelve) hour = hour % 12 == 0 ? 12 : hour % 12;
                out.AddDecimal(static_cast<std::uint64_t>(hour), two);
                break;
            }
            case 'm':
                out.AddDecimal(static_cast<std::uint64_t>(c.minute), two);
                break;
            case 's':
                out.AddDecimal(static_cast<std::uint64_t>(c.second), two);
                break;
            // zzz gives milliseconds, so 456 stays 456; a single z gives tenths, so 456 becomes 4.
            case 'z':
                out.AddDecimal(static_cast<std::uint64_t>(run >= 3 ? millis : millis / 100),
                               run >= 3 ? 3 : 1);
                break;
            case 't':
                out.Add(gPrepared.timeZone);
                break;
            case 'A':
            case 'a':
                out.Add(c.hour < 12 ? gPrepared.am : gPrepared.pm);
                // AP or ap counts as one marker, so the P is consumed here instead of being copied
                // as text.
                if (p[run] == 'P' || p[run] == 'p') ++run;
                break;
            // Characters that are not pattern letters, such as separators, are copied once per
            // occurrence in the run.
            default:
                for (int i = 0; i < run; ++i)
                    out.Add(ch);
        }
        p += run;
    }
}

// The kernel thread id of the calling thread, taken from a direct system call.
std::uint64_t ThreadId() {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

// Returns 0 when there is no context or on architectures other than x86-64 and AArch64.
// BuildReport then prints no separate faulting frame.
std::uintptr_t InstructionPointer(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (!uc) return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

// Loops over partial writes and retries after EINTR. It gives up silently on an error or a
// zero-length write, since nothing else can be done inside the handler.
void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void BuildReport(const FatalSignal& fatal, const siginfo_t* info, const void* context, SafeText& out) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // UTC seconds plus the offset captured at start give local time, without calling localtime.
    const Civil local = ToCivil(static_cast<std::int64_t>(now.tv_sec) + gPrepared.utcOffset);
    const int millis = static_cast<int>(now.tv_nsec / 1000000);
    const std::uint64_t thread = ThreadId();

    // The record's line, as the log writer lays it out: time, thread, thread name, module, section.
    out.AddDecimal(static_cast<std::uint64_t>(local.day), 2);
    out.Add(' ');
    out.AddDecimal(static_cast<std::uint64_t>(local.hour), 2);
    out.Add(':');
    out.AddDecimal(static_cast<std::uint64_t>(local.minute), 2);
    out.Add(':');
    out.AddDecimal(static_cast<std::uint64_t>(local.second), 2);
    out.Add(':');
    out.AddDecimal(static_cast<std::uint64_t>(millis), 3);
    out.Add('\t');
    // The record line shows the thread id in hex with width 6; the report body below uses width 8.
    out.AddHex(thread, 6);
    out.Add('\t');
    out.Add(thread == gPrepared.mainThread ? "MainThread" : "...");
    out.Add('\t');
    out.Add(gPrepared.module);
    out.Add("\tEDS: \t");

    // The report's lines.
    FormatDateTime(local, millis, gPrepared.dateTimeFormat, out);
    out.Add("\r\n");
    out.Add(gPrepared.executable);
    out.Add("\r\n");
    out.Add(gPrepared.version);
    out.Add("\r\nMainThredId=$");
    out.AddHex(gPrepared.mainThread, 8);
    out.Add("\r\nCurrentThredId=$");
    out.AddHex(thread, 8);
    out.Add("\r\n");
    out.Add(fatal.name);
    out.Add(" (");
    out.Add(fatal.meaning);
    out.Add(")");
    // A non-positive si_code means another process (kill, sigqueue) or the program itself (raise,
    // abort) sent the signal. That holds for SIGABRT from abort. Otherwise si_addr is the faulting
    // address.
    if (info && info->si_code <= 0) {
        out.Add(" sent by process ");
        out.AddDecimal(static_cast<std::uint64_t>(info->si_pid));
    } else if (info) {
        out.Add(" at address ");
        out.AddHex(reinterpret_cast<std::uintptr_t>(info->si_addr), 2 * sizeof(void*));
    }
    const std::uintptr_t ip = InstructionPointer(context);
    out.Add("\r\nAddress=");
    out.AddHex(ip, 2 * sizeof(void*));

    // The stack from the interrupted instruction on: the unwinder walks through the signal frame.
    void* frames[kMaxFrames];
    // The unwinder was loaded by the warm-up call in StartCrashReport, so this call does not load
    // code inside the handler.
    const int count = ::backtrace(frames, kMaxFrames);
    int first = 0;
    // Frames before the one equal to the interrupted instruction belong to the handler itself, so
    // the walk is printed from that frame on.
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == ip) {
            first = i;
            break;
        }
    // With no match, the faulting address is printed alone first, and then every walked frame,
    // including the handler's own.
    if (first == 0 && ip != 0) {  // the walk did not get through: at least the faulting place
        out.Add("\r\n");
        DescribeFrameSafely(ip, false, out);
    }
    for (int i = first; i < count; ++i) {
        out.Add("\r\n");
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        // Only the interrupted instruction is an exact address; every other frame holds a return
        // address, which DescribeFrameSafely steps back from to name the call.
        DescribeFrameSafely(pc, pc != ip, out);
    }
    out.Add("\r\n");
}

// Errno is saved and restored so the interrupted code sees it unchanged. When the signal is not in
// kSignals, nothing is written and it is only raised again.
void OnFatalSignal(int number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Only the first entry builds a report. A second fault, from another thread or from inside the
    // report, goes straight to raising its own signal.
    if (!gReporting.exchange(true)) {
        for (const FatalSignal& fatal : kSignals) {
            if (fatal.number != number) continue;
            SafeText out(gReport, sizeof(gReport) - 2);  // two bytes kept for a cut-off report's line end
            BuildReport(fatal, info, context, out);
            std::size_t size = out.size();
            // BuildReport ends with CRLF, so this runs only when the text was cut off, or was too
            // short to hold it; the two bytes kept back give it room.
            if (size < 2 || gReport[size - 2] != '\r' || gReport[size - 1] != '\n') {
                gReport[size++] = '\r';
                gReport[size++] = '\n';
            }
            // Falls back to standard error when the log writer has no crash descriptor open.
            const int fd = CrashLogDescriptor();
            WriteAll(fd >= 0 ? fd : STDERR_FILENO, gReport, size);
        }
    }
    // The handler was reset to the default on entry: raised again, the signal takes its default
    // action as soon as the handler returns (a faulting instruction would also fault again).
    ::raise(number);
    errno = savedErrno;
}

// Maps the stack once and reuses it on later calls. The stack is registered only for the calling
// thread; other threads keep running their handlers on their own stacks. If the mapping fails, no
// alternate stack is set and handlers run on the normal stack.
void InstallAlternateStack() {
    static void* stack = nullptr;
    if (!stack) {
        stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED) {
            stack = nullptr;
            return;
        }
    }
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = kAltStackSize;
    ::sigaltstack(&alt, nullptr);
}

}  // namespace

// All Qt, locale and heap work happens here, because the handler cannot call any of it. The order
// matters: the data and the warmed-up unwinder must be ready before the first handler is
// installed.
void StartCrashReport() {
    if (gInstalled.load()) return;
    Prepared& p = gPrepared;
    Copy(p.executable, sizeof(p.executable), ExecutableFileName());
    Copy(p.version, sizeof(p.version), ProgramFileVersion());
    Copy(p.module, sizeof(p.module), ModuleName());
    const QLocale locale = QLocale::system();
    Copy(p.dateTimeFormat, sizeof(p.dateTimeFormat),
         locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + locale.timeFormat(QLocale::LongFormat));
    const QDateTime now = QDateTime::currentDateTime();
    Copy(p.timeZone, sizeof(p.timeZone), now.timeZoneAbbreviation());
    Copy(p.am, sizeof(p.am), locale.amText());
    Copy(p.pm, sizeof(p.pm), locale.pmText());
    for (int i = 0; i < 12; ++i) {
        Copy(p.monthNames[i][0], sizeof(p.monthNames[i][0]), locale.monthName(i + 1, QLocale::ShortFormat));
        Copy(p.monthNames[i][1], sizeof(p.monthNames[i][1]), locale.monthName(i + 1, QLocale::LongFormat));
    }
    for (int i = 0; i < 7; ++i) {
        Copy(p.dayNames[i][0], sizeof(p.dayNames[i][0]), locale.dayName(i + 1, QLocale::ShortFormat));
        Copy(p.dayNames[i][1], sizeof(p.dayNames[i][1]), locale.dayName(i + 1, QLocale::LongFormat));
    }
    p.utcOffset = now.offsetFromUtc();
    p.mainThread = MainThreadId();

    // The first backtrace() loads the unwinder; that must not happen inside the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    InstallAlternateStack();
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = &OnFatalSignal;
        // SA_SIGINFO supplies the siginfo and context. SA_ONSTACK uses the alternate stack, and
        // SA_RESETHAND restores the default action on entry, so OnFatalSignal can end the process
        // by raising the signal again.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i].number, &action, &gPrevious[i]);
    }
    // Set only after every handler is installed, so StopCrashReport restores actions only after a
    // complete start.
    gInstalled = true;
}

// The exchange makes repeated calls harmless. The alternate stack stays registered and mapped.
void StopCrashReport() {
    if (!gInstalled.exchange(false)) return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i].number, &gPrevious[i], nullptr);
}

}  // namespace vela::core
