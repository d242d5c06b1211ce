# Settings and exception trace.
vela_add_test(core_settings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
              LIBS vela_core vela_test_support LABELS foundation)
# Libraries the trace test loads only after its first report.
add_library(core_late_module MODULE ${CMAKE_CURRENT_LIST_DIR}/late_module/late_module.cpp)
add_library(core_replacement_module MODULE ${CMAKE_CURRENT_LIST_DIR}/late_module/late_module.cpp)
target_compile_definitions(core_replacement_module PRIVATE LATE_MODULE_FUNCTION=ReplacementModuleThrow)
vela_add_test(core_exception_trace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/exception_trace_test.cpp
              LIBS vela_core vela_test_support LABELS foundation
              ENV VELA_LATE_MODULE=$<TARGET_FILE:core_late_module>
                  VELA_REPLACEMENT_MODULE=$<TARGET_FILE:core_replacement_module>)
add_dependencies(core_exception_trace_test core_late_module core_replacement_module)
# The reports name source lines wherever the code has line tables; these have them in every build type.
foreach(target core_exception_trace_test core_late_module core_replacement_module)
  target_compile_options(${target} PRIVATE -g)
endforeach()
vela_add_fuzzer(core_settings_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/settings LABELS foundation)
# Crash reports: a helper that faults on purpose, read back by the test.
add_executable(core_crash_helper ${CMAKE_CURRENT_LIST_DIR}/crash_helper.cpp)
target_link_libraries(core_crash_helper PRIVATE vela_core)
vela_add_test(core_crash_report_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_report_test.cpp
              LIBS vela_core vela_test_support LABELS foundation
              ENV VELA_CRASH_HELPER=$<TARGET_FILE:core_crash_helper>)
add_dependencies(core_crash_report_test core_crash_helper)
# The chat outbox file's content, as the next sign-in reads it back.
vela_add_fuzzer(core_chat_outbox_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_outbox_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/outbox LABELS foundation)
# The user's settings rows from the server, with the "host:port" values among them.
vela_add_fuzzer(core_setting_rows_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/setting_rows_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/setting_rows LABELS foundation)
# Commands of other programs over the command channel: packets to commands.
vela_add_fuzzer(core_vela_command_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/vela_command_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vela_command LABELS foundation pipe)
# The crash reporter's reading of /proc/self/maps and of the mapped ELF files.
vela_add_fuzzer(core_crash_maps_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_maps_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/crash_maps LABELS foundation)
vela_add_fuzzer(core_crash_elf_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_elf_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/crash_elf LABELS foundation)
# The saved password in the desktop's secret store, against gnome-keyring-daemon on a private session
# bus; and without one, each case in a process of its own (a process keeps its first session bus).
vela_add_test(core_password_store_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/password_store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/KeyringPeer.cpp
              LIBS vela_core vela_test_support LABELS foundation integration)
add_executable(core_password_store_absent_test ${CMAKE_CURRENT_LIST_DIR}/password_store_absent_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/KeyringPeer.cpp)
target_link_libraries(core_password_store_absent_test PRIVATE vela_core vela_test_support GTest::gtest
                      GTest::gtest_main Threads::Threads)
target_include_directories(core_password_store_absent_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
foreach(case OnASessionBusWithoutOne WithTheSessionBusDisabled WhenNothingListensAtTheAddress
        WhenTheBusNeverAnswers)
  vela_add_test_run(core_password_store_absent_${case}_test PROGRAM core_password_store_absent_test
                    ARGS --gtest_filter=NoSecretService.${case} LABELS foundation)
endforeach()
