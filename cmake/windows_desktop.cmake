# What the desktop needs in the Windows build: a GUI-subsystem Tolvane.exe (the one-shot commands
# still print: they attach to the console they were started from) with its console twin
# Tolvane.com, Qt's static plugins, the icon, version and manifest resources, and the installer
# and portable zip (the dist target).

enable_language(RC)

# A static Qt brings only the plugins it is asked for: the windows platform and style, and the
# offscreen platform for starts without a desktop (the tests under Wine).
set(TOLVANE_QT_PLUGINS
  Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin Qt6::QWindowsVistaStylePlugin)
qt_import_plugins(tolvane INCLUDE ${TOLVANE_QT_PLUGINS})
set_target_properties(tolvane PROPERTIES WIN32_EXECUTABLE ON)

# The icon is drawn by the program's own code, run on the build machine with the host's Qt.
include(ExternalProject)
ExternalProject_Add(tolvane_icon_tool
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/icon_tool
  BINARY_DIR ${CMAKE_BINARY_DIR}/icon_tool
  INSTALL_DIR ${CMAKE_BINARY_DIR}/icon_tool/install
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
             -DTOLVANE_VERSION=${PROJECT_VERSION}
             -DCMAKE_CXX_COMPILER=c++
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/icon_tool/install/bin/tolvane_icon_file)
set(TOLVANE_ICON_FILE ${CMAKE_BINARY_DIR}/tolvane.ico)
add_custom_command(OUTPUT ${TOLVANE_ICON_FILE}
  COMMAND ${CMAKE_BINARY_DIR}/icon_tool/install/bin/tolvane_icon_file ${TOLVANE_ICON_FILE}
  DEPENDS tolvane_icon_tool ${CMAKE_BINARY_DIR}/icon_tool/install/bin/tolvane_icon_file
  COMMENT "Drawing the executable's icon")
# Who the program is from, as the version resource, the installer and "Apps & features" say.
set(TOLVANE_TITLE "Tolvane Pro")
set(TOLVANE_COMPANY "Tolvane")
set(TOLVANE_COPYRIGHT "Copyright (C) 2026 Tolvane")
set(TOLVANE_MANIFEST_FILE ${CMAKE_BINARY_DIR}/tolvane.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/main_win.manifest.in ${TOLVANE_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/main_win.rc.in ${CMAKE_BINARY_DIR}/tolvane.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tolvane.rc PROPERTIES
  OBJECT_DEPENDS "${TOLVANE_ICON_FILE};${TOLVANE_MANIFEST_FILE}")
target_sources(tolvane PRIVATE ${CMAKE_BINARY_DIR}/tolvane.rc)

# The symbols of the static Qt would triple the executable's size; a release build ships without.
target_link_options(tolvane PRIVATE $<$<CONFIG:Release>:-s>)

# The console twin: the same image marked as a console program, for cmd (which runs Tolvane.com
# before Tolvane.exe for "tolvane").
set(TOLVANE_CONSOLE_TWIN ${CMAKE_BINARY_DIR}/Tolvane.com)
add_custom_command(TARGET tolvane POST_BUILD
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/console_twin.sh $<TARGET_FILE:tolvane> ${TOLVANE_CONSOLE_TWIN}
  COMMENT "Marking the console twin Tolvane.com"
  BYPRODUCTS ${TOLVANE_CONSOLE_TWIN})

# What an installer runs before it replaces the files: asks the running desktop to exit over the
# single-instance channel and says whether it has gone. A console program of its own, without
# the toolkit.
add_executable(tolvane_close_running src/installer/close_running_main.cpp)
target_link_libraries(tolvane_close_running PRIVATE tolvane_core)
target_link_options(tolvane_close_running PRIVATE $<$<CONFIG:Release>:-s>)

# The setup program, the portable zip and their checksums, into dist/ of the source tree.
set(TOLVANE_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(TOLVANE_DIST_NAME "Tolvane-Pro-${PROJECT_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/installer/defines.nsh.in ${CMAKE_BINARY_DIR}/installer/defines.nsh
  @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/installer/README.txt.in ${CMAKE_BINARY_DIR}/installer/README.txt
  @ONLY)
add_custom_target(dist
  COMMAND sh ${CMAKE_SOURCE_DIR}/installer/package.sh ${CMAKE_BINARY_DIR} ${TOLVANE_DIST_DIR}
          ${TOLVANE_DIST_NAME}
  DEPENDS tolvane tolvane_close_running ${CMAKE_SOURCE_DIR}/installer/tolvane.nsi
          ${CMAKE_SOURCE_DIR}/installer/package.sh ${TOLVANE_ICON_FILE}
  COMMENT "Packing ${TOLVANE_DIST_NAME}: setup program, portable zip, SHA256SUMS"
  VERBATIM)
