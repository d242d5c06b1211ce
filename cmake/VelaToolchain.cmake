# Compiler launcher, linker, warnings and sanitizers shared by every target.

find_program(VELA_CCACHE ccache)
if(VELA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELA_CCACHE})
endif()

# A fast linker when one is installed. lld, not mold: mold 1.10 (Debian 12) writes a broken
# GNU_RELRO segment into some of our larger test programs, which then fail to start.
find_program(VELA_LLD ld.lld)
if(VELA_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_options(-Wall -Wextra)
# CI builds turn every warning into an error, so a new one cannot land unseen.
option(VELA_WERROR "Treat compiler warnings as errors (set for CI builds)" OFF)
if(VELA_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Qt's headers trip this one under GCC 12 with sanitizers; it is a known false positive.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()

# Fuzz builds always run under ASan+UBSan, and every library the targets link is instrumented for
# coverage, so the fuzzer is guided by the code under test and not only by the target's own file.
if(VELA_FUZZ)
  set(VELA_SANITIZE ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()

if(VELA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer, so it gets a build folder of its own
# (scripts/test-tsan). -O1 keeps the instrumented threaded tests fast enough under a loaded machine.
if(VELA_TSAN)
  if(VELA_SANITIZE)
    message(FATAL_ERROR "VELA_TSAN and VELA_SANITIZE (or VELA_FUZZ) exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()

# A loop compiled in two forms is chosen by an ifunc resolver, which the loader runs while relocating,
# before ThreadSanitizer's runtime is set up: the instrumented resolver crashed every program at start.
# The TSan build checks threads, not speed, so it builds the baseline form only.
if(VELA_TSAN)
  add_compile_definitions(VELA_NO_VECTOR_CLONES)
endif()

if(VELA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()

# Unity builds: each library compiles its files in a few large batches, so the headers they share are
# read once per batch instead of once per file. Worth it for a one-off build from an empty cache
# (scripts/run); a build that is edited and rebuilt all day is better off with one file per unit.
option(VELA_UNITY "Compile each library's files in batches (CMake unity build)" OFF)
if(VELA_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
