# Media: per-frame codec costs against plain references (libgsm alone, a textbook G.711 loop) and the
# whole send and receive paths of a call.
vela_add_bench(media_codec_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_codec_bench.cpp LIBS vela_voice)
target_include_directories(media_codec_bench PRIVATE ${SPEEX_INCLUDE_DIR})
vela_add_bench(media_latency_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_latency_bench.cpp LIBS vela_voice)
