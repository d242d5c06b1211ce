# SIP engine tests (label sipengine): I/O-free dispatch tables, the transport on loopback, and the engine
# against kamailio, baresip and coturn started by the test itself (also labelled integration).
set(sipengine_dir ${CMAKE_CURRENT_SOURCE_DIR})

vela_add_test(sipengine_unit_test
  SOURCES ${sipengine_dir}/sipengine_unit_test.cpp
          ${sipengine_dir}/sipengine_dialog_test.cpp
          ${sipengine_dir}/sipengine_transport_test.cpp
          ${sipengine_dir}/sipengine_recorded_test.cpp
          ${sipengine_dir}/sipengine_retransmit_test.cpp
          ${sipengine_dir}/sipengine_opus_test.cpp
          ${sipengine_dir}/sipengine_call_test.cpp
          ${sipengine_dir}/sipengine_locked_list_test.cpp
  LIBS vela_voice vela_test_support
  LABELS sipengine)

vela_add_test(sipengine_integration_test
  SOURCES ${sipengine_dir}/sipengine_integration_test.cpp ${sipengine_dir}/sipengine_peers.cpp
          ${sipengine_dir}/media_pulse.cpp
  LIBS vela_voice vela_test_support
  LABELS sipengine integration
  TIMEOUT 600)
if(TARGET vela-sip)
  target_compile_definitions(sipengine_integration_test PRIVATE VELA_SIP_PATH="$<TARGET_FILE:vela-sip>")
  add_dependencies(sipengine_integration_test vela-sip)
endif()

vela_add_fuzzer(sipengine_dispatch_fuzz
  SOURCES ${sipengine_dir}/sipengine_dispatch_fuzz.cpp
  LIBS vela_voice
  CORPUS ${sipengine_dir}/corpus/sipengine_dispatch
  LABELS sipengine)

# The engine driven from several threads at once (run under ThreadSanitizer by scripts/test-tsan).
vela_add_test(sipengine_threads_test
  SOURCES ${sipengine_dir}/sipengine_threads_test.cpp
  LIBS vela_voice
  LABELS sipengine)
