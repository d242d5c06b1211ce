# Exchange packets, the SOAP port and the exchange client: XML DOM, libcurl and OpenSSL.
find_package(Qt6 REQUIRED COMPONENTS Xml)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(vela_store PUBLIC Qt6::Xml CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
