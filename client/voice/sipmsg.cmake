# The SIP message code hashes with OpenSSL's MD5.
find_package(OpenSSL REQUIRED)
target_link_libraries(vela_voice PUBLIC OpenSSL::Crypto)
