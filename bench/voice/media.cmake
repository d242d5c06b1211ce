# Media: per-frame codec costs against plain references (libgsm alone, a textbook G.711 loop) and the
# whole send and receive paths of a call.
vela_add_bench(media_codec_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_codec_bench.cpp LIBS vela_voice)
target_include_directories(media_codec_bench PRIVATE ${SPEEX_INCLUDE_DIR})
vela_add_bench(media_latency_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_latency_bench.cpp LIBS vela_voice)
# Voice under loss and jitter: two media stacks through our own lossy relay.
add_executable(vela-lossy-relay ${CMAKE_CURRENT_SOURCE_DIR}/lossy_relay.cpp)
set_target_properties(vela-lossy-relay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
vela_add_bench(media_loss_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_loss_bench.cpp LIBS vela_voice)
add_dependencies(media_loss_bench vela-lossy-relay)
# A call without a sound device: CPU and log lines against the same call without device look-ups.
vela_add_bench(media_nodevice_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_nodevice_bench.cpp LIBS vela_voice)
