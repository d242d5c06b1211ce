# The length-prefixed download body and its signature header, fuzzed apart from any transport.
find_package(Qt6 REQUIRED COMPONENTS Core)
vela_add_fuzzer(download_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_fuzz.cpp ${PROJECT_SOURCE_DIR}/client/core/LengthPrefixedBody.cpp
  LIBS Qt6::Core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/download
  LABELS update)
foreach(target download_fuzz_replay download_fuzz)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endforeach()
vela_add_test(download_body_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_body_test.cpp
              LIBS vela_core LABELS update)
