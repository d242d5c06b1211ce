# Precompiled headers. Qt's headers are most of what a file of the libraries compiles (a 600-line file
# preprocesses to ~170 000 lines); compiled once per build folder, they no longer cost every file
# again. Two sets: Qt Core with the standard library for every library, and Qt Widgets on top for the
# windows. Each set is compiled once, by a small anchor target, and the libraries reuse it: GCC takes a
# precompiled header only from a compilation with the same options, which every library shares here
# (the Qt module definitions and private macros differ, but none of them appears in these headers).
option(VELA_PCH "Precompile the Qt and standard headers the libraries share" ON)

set(VELA_PCH_CORE
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <functional> <map>
    <memory> <mutex> <optional> <stdexcept> <string> <thread> <vector>
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile>
    <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QList> <QtCore/QLocale> <QtCore/QObject> <QtCore/QPointer>
    <QtCore/QRegularExpression> <QtCore/QStringList> <QtCore/QString> <QtCore/QThread> <QtCore/QTimer>
    <QtCore/QUrl> <QtCore/QVariant>)
set(VELA_PCH_WIDGETS
    ${VELA_PCH_CORE} <QtGui/QGuiApplication> <QtGui/QKeyEvent> <QtGui/QMouseEvent> <QtGui/QPainter>
    <QtGui/QScreen> <QtGui/QAction> <QtWidgets/QApplication> <QtWidgets/QDialog>
    <QtWidgets/QGridLayout> <QtWidgets/QHBoxLayout> <QtWidgets/QLabel> <QtWidgets/QMessageBox>
    <QtWidgets/QPushButton> <QtWidgets/QStyle> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)

# ccache caches compilations that use a precompiled header only when told that it cannot see the
# macros and time stamps inside it (it hashes the .gch instead); -fpch-preprocess lets its
# preprocessor run name the .gch rather than expand the headers again.
if(VELA_PCH AND VELA_CCACHE)
  find_program(VELA_ENV env REQUIRED)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELA_ENV} CCACHE_SLOPPINESS=pch_defines,time_macros ${VELA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

function(vela_pch_anchor name set)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} Threads::Threads)
  target_precompile_headers(${name} PRIVATE ${${set}})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# vela_use_pch(TARGET): TARGET's files start with the shared headers, precompiled (Widgets when it
# links Qt Widgets, which is known once its folder is read: call it deferred). Only for static
# libraries: programs and shared libraries compile with other code-generation options (-fPIE, hidden
# visibility), so they could not use the same headers.
function(vela_use_pch target)
  if(NOT VELA_PCH)
    return()
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  if("Qt6::Widgets" IN_LIST libs)
    if(NOT TARGET vela_pch_widgets)
      vela_pch_anchor(vela_pch_widgets VELA_PCH_WIDGETS Qt6::Widgets)
    endif()
    target_precompile_headers(${target} REUSE_FROM vela_pch_widgets)
  else()
    if(NOT TARGET vela_pch_core)
      vela_pch_anchor(vela_pch_core VELA_PCH_CORE Qt6::Core)
    endif()
    target_precompile_headers(${target} REUSE_FROM vela_pch_core)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
