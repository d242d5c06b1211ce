// Folders of a test's own for the programs it runs, set in this process's environment (children
// inherit them): nothing they keep or lock is seen by another run or by a person's own client.
#pragma once

#include <filesystem>

namespace vela::test {

// The runtime folder (root/run, owner only) and the machine folder (root/machine): session names
// and machine-wide names that no other run sees.
void UsePrivateRuntime(const std::filesystem::path& root);

// All of a client's folders below root (home, settings, data, logs, runtime, machine), and no
// display: the client runs headless.
void UsePrivateClientFolders(const std::filesystem::path& root);

}  // namespace vela::test
