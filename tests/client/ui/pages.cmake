# The chat and information pages and the account dialogs: texts and transfer parts without peers,
# widget tests on the off-screen platform (with screenshots), and the pages against the local service.
vela_add_test(pages_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_text_test.cpp
              LIBS vela_ui LABELS pages)
vela_add_test(pages_widget_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/FakePagesPort.h
                      ${CMAKE_CURRENT_LIST_DIR}/chat_frame_test.cpp ${CMAKE_CURRENT_LIST_DIR}/account_dialogs_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/info_frames_test.cpp ${CMAKE_CURRENT_LIST_DIR}/PageShots.h
                      ${CMAKE_CURRENT_LIST_DIR}/pages_mount_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeClientPort.h
                      ${CMAKE_CURRENT_LIST_DIR}/translations_test.cpp
              LIBS vela_ui vela_test_support Qt6::Test
              LABELS pages ui
              ENV "QT_QPA_PLATFORM=offscreen")
set_target_properties(pages_widget_test PROPERTIES AUTOMOC ON)

pkg_check_modules(VELA_PAGES_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
vela_add_test(pages_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_service_test.cpp
              LIBS vela_ui vela_test_support PkgConfig::VELA_PAGES_SQLITE Qt6::Test
              LABELS pages integration
              TIMEOUT 1200
              ENV VELA_DEVSERVICE_BIN=$<TARGET_FILE:vela-devservice>)
add_dependencies(pages_service_test vela-devservice)
vela_add_fuzzer(pages_response_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_response_fuzz.cpp LIBS vela_ui
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pages_response LABELS pages)
