// One run of the diagnostics window's checks: what is read of the session on the GUI thread, the
// probes a worker thread runs, and what their outcome changes in the session.
#pragma once

#include <QString>

#include <memory>

#include "client/core/DiagnosticsProbes.h"
#include "client/core/DiagnosticsReport.h"

namespace vela::core {

// The servers the session is set up for; an empty host is not set up.
struct TProbeTargets {
    QString chatHost, chatDomain, sipHost, ftpHost, ftpUser, ftpPassword, relayHost;
    int chatPort = 5222, sipPort = 5060, ftpPort = 21, relayPort = 0;
};

// Read on the GUI thread: the session's facts, its servers, and the test request made where the
// exchange lives (null when the exchange cannot make one; that is logged).
struct TDiagnosticsRun {
    TSessionFacts session;
    TProbeTargets targets;
    std::shared_ptr<TServerPing> ping;
};
TDiagnosticsRun PrepareDiagnostics(const QString& dataUrl, int timeoutMs);

// On the worker thread: every probe with its own time-out. A server not set up reads `notSetUp`, a
// missing test request `noExchange`.
TProbeResults RunProbes(const TProbeTargets& targets, std::shared_ptr<TServerPing> ping, int timeoutMs,
                        const QString& notSetUp, const QString& noExchange);

// Back on the GUI thread: whether the data service answered. One that answers while nobody at all
// is signed in makes the controller sign out, which brings the anonymous sign-in back.
void NoteDataServiceReached(bool reached);

}  // namespace vela::core
