// What the diagnostics window shows and reports: the computer's facts, the ten lamps worked out from
// the session state and the probes, and the report text that is saved or sent.
#pragma once

#include "client/core/DiagnosticsProbes.h"

#include <QString>

#include <array>
#include <cstdint>

namespace vela::core {

inline constexpr char kOnlySignedIn[] = "Доступно только авторизованным пользователям";
inline constexpr char kExpectedPackageVersion[] = "3";

// "#,###GB" of whole gigabytes, rounded; below half a gigabyte just "GB".
QString GigabyteText(std::uint64_t bytes);

struct TComputerFacts {
    QString VersionOS;  // product name of the system, "невозможно определить" when unknown
    QString Disc;       // "/ <total>/<free> (всего/доступно)"
    QString Mem;        // "<total>/<available> (всего/доступно)"
    QString InternalIP;  // first IPv4 address of the host name; "" when it cannot be resolved
};
// Reads the facts of this computer (system, root file system, memory, host address).
TComputerFacts ReadComputerFacts();
// The product name of an os-release text (PRETTY_NAME, else NAME).
QString OsReleaseName(const QString& osRelease);

struct TLamp {
    bool lit = false;
    QString text;
};

// The rows in the window's order; each has an "available" and a "signed in" lamp.
enum TDiagRow { drAuth, drVOIP, drXMPP, drFiles, drVNC, drRowCount };

struct TProbeResults {
    TProbeResult data, chat, sip, ftp, relay;
    bool ftpTried = false;    // the user has file-transfer credentials
    bool relayTried = false;  // a remote-control relay is configured
};

// The session facts the lamps depend on, read on the GUI thread.
struct TSessionFacts {
    bool namedUser = false;
    bool callsAvailable = false, chatAvailable = false;
    QString lastSIPResultMsg, lastSIPError, jabberError, jabberAuthResult;
    QString callQuality;  // of the running calls, from their RTCP reports; empty without one
};

struct TDiagnosticsLamps {
    std::array<TLamp, drRowCount> available, signedIn;
};
TDiagnosticsLamps WorkOutLamps(const TSessionFacts& session, const TProbeResults& probes);

struct TDiagnosticsValues {
    QString AFIO, AEmail, APhoneNumber;
    QString Executable, Version, VersionComponent, Login, Id;
    TComputerFacts facts;
    QString ExternalIP;
    TSessionFacts session;
    TDiagnosticsLamps lamps;
    std::uint32_t PingTime = 0;
};

// The report: lines ended by CR LF, each value after a tab.
QString DiagnosticsText(const TDiagnosticsValues& v);

}  // namespace vela::core
