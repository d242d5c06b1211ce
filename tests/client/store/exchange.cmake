# Tests of the exchange packets, the SOAP port, the exchange client and the domain entities.
find_package(Qt6 REQUIRED COMPONENTS Network)

vela_add_test(exchange_packets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_packets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/exchange_soap_envelope_test.cpp
  LIBS vela_store
  LABELS exchange)

# A loopback HTTP(S) server with a certificate made for the run, shared by the wire tests.
add_library(exchange_test_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/exchange_test_pki.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exchange_test_server.cpp)
target_link_libraries(exchange_test_server PUBLIC vela_store vela_devservice Qt6::Network)

vela_add_test(exchange_soap_wire_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_soap_wire_test.cpp
  LIBS exchange_test_server vela_test_support
  LABELS exchange)

vela_add_test(exchange_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_client_test.cpp
  LIBS vela_store
  LABELS exchange)

vela_add_test(exchange_sync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_sync_test.cpp
  LIBS vela_store vela_test_support
  LABELS exchange)

vela_add_test(exchange_entities_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_entities_test.cpp
  LIBS vela_store
  LABELS exchange)

vela_add_fuzzer(exchange_response_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_response_fuzz.cpp
  LIBS vela_store
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/exchange_response
  LABELS exchange)

vela_add_fuzzer(exchange_soap_reply_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_soap_reply_fuzz.cpp
  LIBS vela_store
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/exchange_soap_reply
  LABELS exchange)
