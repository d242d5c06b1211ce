// A second installer's guard for the tests: setup_guard_helper user|machine takes the guard of that
// scope, prints "held" or "failed" and, when held, waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "setup/SetupGuard.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool held = vela::setup::TakeSetupGuard(std::strcmp(argv[1], "machine") == 0);
    std::printf("%s\n", held ? "held" : "failed");
    std::fflush(stdout);
    if (!held) return 1;
    for (;;)
        ::pause();
}
