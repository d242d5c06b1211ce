// What the client lets go of once a burst of work (start-up, a sign-in) is over and it idles.
#pragma once

namespace vela::core {

// Closes the data exchange's open connections (each holds a TLS context with the whole trust store;
// the next exchange opens a new one) and hands the heap's free pages back to the system.
void ReleaseIdleResources();

}  // namespace vela::core
