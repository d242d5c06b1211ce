# The Debian package vela-client (CPack DEB): the client, its command-line tools, the menu entry, the
# icon (SVG and the PNG sizes of the hicolor theme, target vela_icons) and the AppStream metadata for
# software centres. Run-time dependencies come from dpkg-shlibdeps. scripts/package builds it.
set(VELA_PACKAGED_PROGRAMS Vela_Client velactl vela-chat vela-sip vela-sipparse)
foreach(program ${VELA_PACKAGED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT client)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kobrevik-vela.desktop DESTINATION share/applications COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/setup/resources/vela.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME vela-client.svg COMPONENT client)
foreach(size ${VELA_ICON_SIZES})
  install(FILES ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/vela-client.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT client)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.example.kobrevik.vela.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/org.example.kobrevik.vela.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/org.example.kobrevik.vela.metainfo.xml DESTINATION share/metainfo
        COMPONENT client)

# Packaging builds only what it installs (cmake --build --target <programs>), not the whole tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vela-client)
set(CPACK_PACKAGE_VENDOR "Ко-Бревик")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vela: the customer's client of the support service")
set(CPACK_PACKAGE_DESCRIPTION "Chat, calls and remote help from the consultants of the support service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ко-Бревик <support@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Qt's X11 platform plugin is packaged apart from its libraries; libdw is opened at run time, so the
# library scan does not see it; the trust store verifies the service (libcurl only recommends it); the
# data package's screen-sharing libraries (VNC/) load the VNC and XTest libraries, which nothing else
# names; Speex is loaded only when present.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libdw1, ca-certificates, libvncclient1, libvncserver1, libxtst6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libspeex1")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
