# SIP engine tests (label sipengine): I/O-free dispatch tables, the transport on loopback, and the engine
# against kamailio, baresip and coturn started by the test itself (also labelled integration).
vela_add_test(sipengine_unit_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sipengine_unit_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sipengine_transport_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sipengine_recorded_test.cpp
  LIBS vela_voice vela_test_support
  LABELS sipengine)

vela_add_test(sipengine_integration_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sipengine_integration_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sipengine_peers.cpp
  LIBS vela_voice vela_test_support
  LABELS sipengine integration
  TIMEOUT 600)

if(TARGET vela-sip)
  target_compile_definitions(sipengine_integration_test PRIVATE VELA_SIP_PATH="$<TARGET_FILE:vela-sip>")
  add_dependencies(sipengine_integration_test vela-sip)
endif()

vela_add_fuzzer(sipengine_dispatch_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sipengine_dispatch_fuzz.cpp
  LIBS vela_voice
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/sipengine_dispatch
  LABELS sipengine)
