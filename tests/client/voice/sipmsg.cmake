# Tests of the SIP message scanner, builders, digest and identifiers (label sipmsg).
vela_add_test(sipmsg_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sipmsg_parser_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sipmsg_torture_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sipmsg_digest_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sipmsg_builders_test.cpp
  LIBS vela_voice
  LABELS sipmsg)

vela_add_fuzzer(sipmsg_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sipmsg_fuzz.cpp
  LIBS vela_voice
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/sipmsg
  LABELS sipmsg)

# The command-line reader prints the fields of a captured message.
if(TARGET vela-sipparse)
  add_test(NAME sipmsg_tool COMMAND vela-sipparse ${CMAKE_CURRENT_SOURCE_DIR}/corpus/sipmsg/401.sip)
  set_tests_properties(sipmsg_tool PROPERTIES LABELS sipmsg
                       PASS_REGULAR_EXPRESSION "Res=401\nResFullString=SIP/2.0 401 Unauthorized\nRealm=pbx\nOpaque=0p\nQop=auth-int\nMethod=REGISTER\n")
endif()
