// Exception reports written from the throw hook.
#include "client/core/ExceptionTrace.h"

#include <cxxabi.h>

#include <QDateTime>
#include <QLocale>

#include <atomic>
#include <exception>
#include <typeinfo>

#include "client/core/StackTrace.h"
#include "client/core/ThrowHook.h"
#include "common/BaseLog.h"
#include "common/SystemInfo.h"

namespace vela::core {

namespace {

std::atomic<bool> gActive{false};

QString Hex8(std::uint64_t value) {
    return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString TypeName(const std::type_info* type) {
    if (!type) return QStringLiteral("unknown exception");
    int status = 0;
    char* out = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = (status == 0 && out) ? QString::fromUtf8(out) : QString::fromUtf8(type->name());
    std::free(out);
    return name;
}

// The message of a std::exception (found the way a catch clause would), else the type's name.
QString MessageOf(void* thrown, const std::type_info* type) {
    if (type) {
        void* adjusted = thrown;
        if (typeid(std::exception).__do_catch(type, &adjusted, 1) && adjusted) {
            const char* what = static_cast<const std::exception*>(adjusted)->what();
            return what ? QString::fromUtf8(what) : QString();
        }
    }
    return TypeName(type);
}

void OnThrow(void* thrown, const std::type_info* type, void* raiseAddress) {
    if (!gActive.load() || !WriteExceptionInLog.load() || !IsLogStarted() || IsInsideLogWriter()) return;
    std::vector<std::uintptr_t> frames = CaptureStack(64);
    // Drop the frames of the hook itself: the trace starts where the exception was thrown.
    const auto raise = reinterpret_cast<std::uintptr_t>(raiseAddress);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == raise) {
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    const QStringList lines =
        ExceptionReportLines(MessageOf(thrown, type), raise, CurrentThreadId(), DescribeStack(frames));
    WriteLog(QStringLiteral("EDS: "), lines.join(QStringLiteral("\r\n")));
}

}  // namespace

QStringList ExceptionReportLines(const QString& message, std::uintptr_t raiseAddress,
                                 std::uint64_t currentThreadId, const QStringList& frames) {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    QStringList lines;
    lines << locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                 locale.toString(now.time(), QLocale::LongFormat);
    lines << ExecutableFileName();
    lines << ProgramFileVersion();
    lines << QStringLiteral("MainThredId=$") + Hex8(MainThreadId());
    lines << QStringLiteral("CurrentThredId=$") + Hex8(currentThreadId);
    lines << message;
    lines << QStringLiteral("Address=") + QString::number(raiseAddress, 16)
                                              .toUpper()
                                              .rightJustified(2 * sizeof(void*), QLatin1Char('0'));
    lines << frames;
    return lines;
}

void StartExceptionTrace() {
    if (gActive.load()) return;
    if (IsLogHost()) {
        WriteLog(QStringLiteral("Computer"), ComputerName());
        WriteLog(QStringLiteral("User"), UserName());
        WriteLog(QStringLiteral("Filename"), ExecutablePath());
        WriteLog(QStringLiteral("Version"), ProgramFileVersion());
    }
    CurrentProcesssAndThreadInfo();
    WriteLog(QStringLiteral("ModuleName"), ExecutableFileName());
    WriteLog(QStringLiteral("Version"), ProgramFileVersion());
    WriteLog(QStringLiteral("LOG"), QStringLiteral("Запущен"));
    WriteLog(QStringLiteral("EDS"), QStringLiteral("Активация"));
    SetThrowObserver(&OnThrow);
    gActive = true;
    WriteLog(QStringLiteral("EDS"), QStringLiteral("Активация завершена"));
}

void StopExceptionTrace() {
    gActive = false;
    SetThrowObserver(nullptr);
}

bool IsExceptionTraceActive() {
    return gActive.load();
}

}  // namespace vela::core
