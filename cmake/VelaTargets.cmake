# Helpers that every subsystem uses to declare its tests, fuzz targets and benchmarks.

# vela_add_test(NAME SOURCES a.cpp ... LIBS lib ... LABELS l ... [TIMEOUT s] [ENV K=V ...] [ARGS a ...] [RUN_SERIAL])
# One GoogleTest executable registered as one CTest test carrying the given labels.
function(vela_add_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(serial)
  if(T_RUN_SERIAL)
    set(serial RUN_SERIAL)
  endif()
  vela_add_test_run(${name} PROGRAM ${name} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT} ENV ${T_ENV}
                    ARGS ${T_ARGS} ${serial})
endfunction()

# vela_add_test_run(NAME PROGRAM target LABELS l ... [TIMEOUT s] [ENV K=V ...] [ARGS a ...] [RUN_SERIAL])
# A CTest test running a GoogleTest executable already declared, e.g. one case of it picked by
# ARGS --gtest_filter=..., where the cases need labels or scheduling of their own.
function(vela_add_test_run name)
  cmake_parse_arguments(T "RUN_SERIAL" "PROGRAM;TIMEOUT" "LABELS;ENV;ARGS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_PROGRAM} --gtest_color=no ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Tests never ask the public address-echo service: the external address shows as "-".
  # Nor a D-Bus session bus: without an address libdbus would autolaunch one for an X display
  # (dbus-launch, where installed), leaving it running and ~/.dbus in the test's home.
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "VELA_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELA_BINARY_DIR=${PROJECT_BINARY_DIR};VELA_IP_ECHO_URL=;DBUS_SESSION_BUS_ADDRESS=disabled:;${T_ENV}")
  if(T_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# vela_add_fuzzer(NAME SOURCES a.cpp ... LIBS lib ... CORPUS dir LABELS l ...)
# The sources define LLVMFuzzerTestOneInput. With VELA_FUZZ the target is a libFuzzer binary;
# always, a replay binary runs every file of the committed seed corpus as an ordinary test.
function(vela_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS} Threads::Threads)
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
  set_tests_properties(${name}_replay PROPERTIES LABELS "${F_LABELS};fuzz" TIMEOUT 600)
  if(VELA_FUZZ)
    # scripts/fuzz reads the list of targets and their corpora from fuzzers.txt in the build folder.
    set_property(GLOBAL APPEND PROPERTY VELA_FUZZERS "${name}\t${F_CORPUS}")
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads -fsanitize=fuzzer)
  endif()
endfunction()

# vela_add_bench(NAME SOURCES a.cpp ... LIBS lib ...): a Google Benchmark program, run by scripts/bench.
function(vela_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# vela_add_subsystem(NAME [DEPENDS lib ...]): the subsystem library of the calling folder, built from
# every .cpp in it (several people add files to a folder), with the repo root as include path.
# *.cmake fragments beside it add their own link dependencies.
function(vela_add_subsystem name)
  cmake_parse_arguments(S "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${S_DEPENDS} Qt6::Core Threads::Threads)
  file(GLOB fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(fragment ${fragments})
    include(${fragment})
  endforeach()
  # Deferred to the end of the folder, once its libraries are linked; EVAL fixes the name now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vela_use_pch [[${name}]])")
endfunction()

# vela_tsan_allows_fork(TEST): the test starts programs with QProcess while threads of its own run.
# ThreadSanitizer stops such a fork's child before it gets to exec ("starting new threads after
# multi-threaded fork is not supported"), which ended the whole test; with die_after_fork=0 the child
# goes on to exec the program and the test is checked like any other.
function(vela_tsan_allows_fork name)
  if(VELA_TSAN)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "TSAN_OPTIONS=string_append::die_after_fork=0")
  endif()
endfunction()
