# SIP scanner throughput against libosip2 and libre (both only needed here).
pkg_check_modules(SIPMSG_OSIP2 QUIET IMPORTED_TARGET libosip2)
pkg_check_modules(SIPMSG_LIBRE QUIET IMPORTED_TARGET libre)
if(SIPMSG_OSIP2_FOUND AND SIPMSG_LIBRE_FOUND)
  vela_add_bench(sipmsg_parse_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sipmsg_parse_bench.cpp
    LIBS vela_voice PkgConfig::SIPMSG_OSIP2 PkgConfig::SIPMSG_LIBRE)
  target_compile_definitions(sipmsg_parse_bench PRIVATE
    SIPMSG_CORPUS="${PROJECT_SOURCE_DIR}/tests/client/voice/corpus/sipmsg")
else()
  message(STATUS "sipmsg_parse_bench skipped: libosip2-dev and libre-dev are needed (scripts/deps/sipmsg.txt)")
endif()
