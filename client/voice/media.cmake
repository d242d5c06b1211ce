# Media of vela_voice: libgsm, the Speex headers (the library itself is dlopen'ed), Qt Multimedia, dl.
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)
find_path(SPEEX_INCLUDE_DIR speex/speex.h REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
target_include_directories(vela_voice PRIVATE ${SPEEX_INCLUDE_DIR})
target_link_libraries(vela_voice PUBLIC ${GSM_LIBRARY} Qt6::Multimedia ${CMAKE_DL_LIBS})
# Opus is linked: libopus0 is part of every desktop install.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
target_link_libraries(vela_voice PUBLIC PkgConfig::OPUS)
# The resampler between a call's rate and a device's, a clip's or the tone detector's (libspeexdsp).
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
target_link_libraries(vela_voice PUBLIC PkgConfig::SPEEXDSP)
