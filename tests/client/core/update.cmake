# Program update: download, signature, replacement script, against the development service.
find_package(Qt6 REQUIRED COMPONENTS Test)
vela_add_test(update_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_test.cpp
              LIBS vela_session_test_support Qt6::Test LABELS update integration TIMEOUT 600
              ENV VELA_DEVSERVICE_BIN=$<TARGET_FILE:vela-devservice>)
add_dependencies(update_test vela-devservice)
