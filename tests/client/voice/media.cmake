# Tests of the media layer of vela_voice (label media).
vela_add_test(media_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_codec_test.cpp
              LIBS vela_voice LABELS media)
vela_add_test(media_rtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_rtp_test.cpp
              LIBS vela_voice LABELS media)
vela_add_test(media_dtmf_wav_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_dtmf_wav_test.cpp
              LIBS vela_voice vela_test_support LABELS media)
vela_add_test(media_audio_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_audio_test.cpp ${CMAKE_CURRENT_LIST_DIR}/media_pulse.cpp
              LIBS vela_voice vela_test_support LABELS media integration TIMEOUT 180)
vela_add_test(media_e2e_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipengine_peers.cpp
              LIBS vela_voice vela_test_support LABELS media integration TIMEOUT 300)
vela_add_fuzzer(media_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_fuzz.cpp LIBS vela_voice
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/media LABELS media)
vela_add_test(media_phone_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_phone_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipengine_peers.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/media_pulse.cpp
              LIBS vela_voice vela_test_support LABELS media integration TIMEOUT 300)
vela_add_test(media_rtp_source_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_rtp_source_test.cpp
              LIBS vela_voice LABELS media)
vela_add_test(media_jitter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_jitter_test.cpp
              LIBS vela_voice LABELS media)
# vela_core for its throw hook: the test counts every exception a call without devices raises.
vela_add_test(media_nodevice_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodevice_test.cpp
              LIBS vela_voice vela_core vela_test_support LABELS media)
vela_add_test(media_opus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_opus_test.cpp
              LIBS vela_voice LABELS media)
vela_add_test(media_opus_fmtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_opus_fmtp_test.cpp
              LIBS vela_voice LABELS media)
vela_add_fuzzer(media_opus_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_opus_fuzz.cpp LIBS vela_voice
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/media_opus LABELS media)
vela_add_fuzzer(media_opus_fmtp_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_opus_fmtp_fuzz.cpp LIBS vela_voice
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/media_opus_fmtp LABELS media)
vela_add_test(media_rtcp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_rtcp_test.cpp
              LIBS vela_voice LABELS media)
vela_add_fuzzer(media_rtcp_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_rtcp_fuzz.cpp LIBS vela_voice
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/media_rtcp LABELS media)
vela_add_test(media_rtcpmux_e2e_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_rtcpmux_e2e_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/sipengine_peers.cpp
              LIBS vela_voice vela_test_support LABELS media integration TIMEOUT 300)
vela_add_test(media_wideband_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_wideband_test.cpp
              LIBS vela_voice LABELS media)
