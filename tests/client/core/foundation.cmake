# Settings and exception trace.
vela_add_test(core_settings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
              LIBS vela_core vela_test_support LABELS foundation)
vela_add_test(core_exception_trace_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/exception_trace_test.cpp
              LIBS vela_core vela_test_support LABELS foundation)
vela_add_fuzzer(core_settings_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/settings LABELS foundation)
