// The rules of a remote-control session that need no I/O: the access code, the session number both
// sides compute, the relay address and the elapsed-time text of the history messages.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace vela::core {

// Three numbers from 10 to 98 joined by single spaces ("47 12 85"); randomBetween(lo, hi) draws one
// number with both bounds included.
QString MakeRemoteControlCode(const std::function<int(int, int)>& randomBetween);
// The same with the system's cryptographic random source.
QString MakeRemoteControlCode();
// True for a code of that shape.
bool IsRemoteControlCode(const QString& code);

// The session number for a SIP user number (the decimal value, 0 when not a number, XOR 69767107),
// as the libraries take it.
std::int32_t RemoteControlSessionOf(const QString& sipNumber);

struct RelayAddress {
    QByteArray host;  // before the first ":"
    int port = 0;     // after it as a decimal number, 0 if none
};
RelayAddress SplitRelayAddress(const QString& hostPort);

// What the viewing library's report of a session that never connected says about the code: the relay
// refused the code (the consultant may type it again), refused any more tries, or something else ended
// the attempt.
enum class TViewerRefusal { Other, WrongCode, TooManyTries };
TViewerRefusal ViewerRefusalOf(const QString& message);

// Seconds as "hh:nn:ss" (hours not wrapped).
QString ElapsedText(qint64 seconds);

}  // namespace vela::core
