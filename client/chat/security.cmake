# SCRAM sign-in hashes with OpenSSL (SHA-1, SHA-256, HMAC, PBKDF2); STARTTLS runs OpenSSL's TLS.
find_package(OpenSSL REQUIRED)
target_link_libraries(vela_chat PUBLIC OpenSSL::SSL OpenSSL::Crypto)
# SASLprep of SCRAM and PLAIN credentials: libidn's stringprep.
pkg_check_modules(VELA_LIBIDN REQUIRED IMPORTED_TARGET libidn)
target_link_libraries(vela_chat PUBLIC PkgConfig::VELA_LIBIDN)
