# The data package: signature, safe unpacking and the installation rules (label remotecontrol).
vela_add_test(package_install_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_install_test.cpp
              LIBS vela_store LABELS remotecontrol store)
