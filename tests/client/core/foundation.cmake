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
