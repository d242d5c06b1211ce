# The session controller: units without peers, the controller against the development service,
# the program driven over its command channel, and the whole service end to end.
find_package(Qt6 REQUIRED COMPONENTS Test)
vela_add_test(session_units_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_units_test.cpp
              LIBS vela_core Qt6::Test LABELS session)
