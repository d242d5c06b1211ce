# The data package: signature, safe unpacking and the installation rules (label remotecontrol).
vela_add_test(package_install_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_install_test.cpp
              LIBS vela_store LABELS remotecontrol store)
vela_add_fuzzer(store_safe_unzip_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/safe_unzip_fuzz.cpp LIBS vela_store
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/safe_unzip LABELS remotecontrol store)
