// One installer at a time, with a guard no other local user can take: a per-user installation holds
// a lock in the user's own runtime folder (it only has to keep out the same user's second copy), a
// machine-wide one a lock that only root can hold.
#pragma once

namespace vela::setup {

// The guard's name (a lock file's name in either folder).
inline constexpr char kSetupGuardName[] = "{F35156CE-A66C-47C0-8515-9E6CE963D4A6}";

// Takes the guard for this process; false when another installer of the same scope holds it (or,
// for a machine-wide installation, when this process is not root's).
bool TakeSetupGuard(bool machineWide);

}  // namespace vela::setup
