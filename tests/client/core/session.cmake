# The session controller: units without peers, the controller against the development service,
# the program driven over its command channel, and the whole service end to end.
find_package(Qt6 REQUIRED COMPONENTS Test)
vela_add_test(session_units_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_units_test.cpp
              LIBS vela_core Qt6::Test LABELS session)
add_library(vela_session_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/SessionService.cpp)
target_link_libraries(vela_session_test_support PUBLIC vela_core vela_test_support)
target_include_directories(vela_session_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
vela_add_test(session_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_controller_test.cpp
              LIBS vela_session_test_support Qt6::Test LABELS session integration TIMEOUT 900
              ENV VELA_DEVSERVICE_BIN=$<TARGET_FILE:vela-devservice>)
add_dependencies(session_controller_test vela-devservice)
vela_add_test(session_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FarPhone.cpp
              ${PROJECT_SOURCE_DIR}/tests/client/voice/media_pulse.cpp
              LIBS vela_session_test_support Qt6::Test LABELS session integration TIMEOUT 1500 RUN_SERIAL
              ENV VELA_DEVSERVICE_BIN=$<TARGET_FILE:vela-devservice> VELA_CHAT_TOOL=$<TARGET_FILE:vela-chat>)
add_dependencies(session_e2e_test vela-devservice vela-chat)
vela_add_fuzzer(session_jabbercmd_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/jabbercmd_fuzz.cpp LIBS vela_core
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/jabbercmd LABELS session)
