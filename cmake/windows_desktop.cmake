# What the desktop needs in the Windows build: a GUI-subsystem Tolvane.exe (the one-shot commands
# still print: they attach to the console they were started from), Qt's static plugins, and the
# icon and version resources.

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
             -DCMAKE_CXX_COMPILER=c++
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/icon_tool/install/bin/tolvane_icon_file)
set(TOLVANE_ICON_FILE ${CMAKE_BINARY_DIR}/tolvane.ico)
add_custom_command(OUTPUT ${TOLVANE_ICON_FILE}
  COMMAND ${CMAKE_BINARY_DIR}/icon_tool/install/bin/tolvane_icon_file ${TOLVANE_ICON_FILE}
  DEPENDS tolvane_icon_tool ${CMAKE_BINARY_DIR}/icon_tool/install/bin/tolvane_icon_file
  COMMENT "Drawing the executable's icon")
set(TOLVANE_TITLE "Tolvane Pro")
configure_file(${CMAKE_SOURCE_DIR}/src/main_win.rc.in ${CMAKE_BINARY_DIR}/tolvane.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tolvane.rc PROPERTIES
  OBJECT_DEPENDS ${TOLVANE_ICON_FILE})
target_sources(tolvane PRIVATE ${CMAKE_BINARY_DIR}/tolvane.rc)

# The symbols of the static Qt would triple the executable's size; a release build ships without.
target_link_options(tolvane PRIVATE $<$<CONFIG:Release>:-s>)
