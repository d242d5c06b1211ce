# Remote control on the session controller: the rules alone, and the controller with the data
# service, the relay and the two screen-sharing libraries on two virtual screens.
vela_add_test(remotecontrol_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/remotecontrol_rules_test.cpp
              LIBS vela_core LABELS remotecontrol)
if(TARGET vela_control AND TARGET vela_viewer)
  vela_add_test(remotecontrol_controller_test
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/remotecontrol_controller_test.cpp
                        ${PROJECT_SOURCE_DIR}/tests/client/remote/VirtualScreen.cpp
                LIBS vela_session_test_support vela_relay Qt6::Test PkgConfig::XTST ${CMAKE_DL_LIBS}
                LABELS remotecontrol integration TIMEOUT 900
                ENV VELA_DEVSERVICE_BIN=$<TARGET_FILE:vela-devservice>)
  target_compile_definitions(remotecontrol_controller_test PRIVATE
    VELA_CONTROL_LIBRARY="$<TARGET_FILE:vela_control>" VELA_VIEWER_LIBRARY="$<TARGET_FILE:vela_viewer>"
    VELA_DATA_PACKAGE="${VELA_DATA_PACKAGE}")
  add_dependencies(remotecontrol_controller_test vela-devservice vela_control vela_viewer vela_data_package)
endif()
