// RemoteControlRules: access codes, session numbers, relay address, elapsed time.
#include "client/core/RemoteControlRules.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include "client/core/SessionController.h"

namespace vela::core {

QString MakeRemoteControlCode(const std::function<int(int, int)>& randomBetween) {
    QStringList parts;
    for (int i = 0; i < 3; ++i)
        parts << QString::number(randomBetween(10, 98));
    return parts.join(QLatin1Char(' '));
}

// QRandomGenerator::bounded excludes its upper bound, so hi + 1 makes 98 a possible draw and keeps
// the inclusive contract of randomBetween.
QString MakeRemoteControlCode() {
    return MakeRemoteControlCode(
        [](int lo, int hi) { return QRandomGenerator::system()->bounded(lo, hi + 1); });
}

bool IsRemoteControlCode(const QString& code) {
    // The pattern alone admits 10 to 99 in each group; the loop below then refuses 99, so "12 99
    // 40" is not a code even though it matches.
    static const QRegularExpression shape(QStringLiteral("^([1-9][0-9]) ([1-9][0-9]) ([1-9][0-9])$"));
    const auto match = shape.match(code);
    if (!match.hasMatch()) return false;
    for (int i = 1; i <= 3; ++i)
        if (match.captured(i).toInt() > 98) return false;
    return true;
}

std::int32_t RemoteControlSessionOf(const QString& sipNumber) {
    bool ok = false;
    const std::int64_t value = sipNumber.trimmed().toLongLong(&ok);
    // Text that is not a number counts as 0, so the result is the mask itself; the 64-bit XOR
    // result is narrowed to 32 bits.
    return static_cast<std::int32_t>((ok ? value : 0) ^ kRemoteControlIdMask);
}

RelayAddress SplitRelayAddress(const QString& hostPort) {
    const int colon = hostPort.indexOf(QLatin1Char(':'));
    // The split is at the first colon. Text without one is all host with port 0, and "relay:abc"
    // gives host "relay" with port 0.
    if (colon < 0) return {hostPort.toUtf8(), 0};
    bool ok = false;
    const int port = hostPort.mid(colon + 1).toInt(&ok);
    return {hostPort.left(colon).toUtf8(), ok ? port : 0};
}

TViewerRefusal ViewerRefusalOf(const QString& message) {
    // The library words the relay's refusals so; the relay answers a wrong code and a number nobody
    // shares under alike, so that strangers cannot learn which numbers are in use.
    static const char* const kWrongCode[] = {"пользователь не ожидает подключения или код доступа неверен",
                                             "неверный код доступа"};
    static const char* const kTooMany[] = {"слишком много попыток с неверным кодом, попробуйте позже",
                                           "слишком много попыток подключиться с неверным кодом"};
    // Too-many-tries texts are checked first, so a message holding texts from both lists counts as
    // TooManyTries.
    for (const char* text : kTooMany)
        if (message.contains(QString::fromUtf8(text))) return TViewerRefusal::TooManyTries;
    for (const char* text : kWrongCode)
        if (message.contains(QString::fromUtf8(text))) return TViewerRefusal::WrongCode;
    return TViewerRefusal::Other;
}

QString ElapsedText(qint64 seconds) {
    // Negative durations show as "00:00:00". For example, 3725 gives "01:02:05", and 360000 gives
    // "100:00:00" because the hours field widens.
    if (seconds < 0) seconds = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace vela::core
