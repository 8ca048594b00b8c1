# Cross build for 64-bit Windows with Debian's mingw-w64 (posix-thread compilers); tests run
# under Wine. TOLVANE_WINDOWS_DEPS names the prefix that scripts/build-windows-deps filled.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
if(DEFINED ENV{TOLVANE_WINDOWS_DEPS})
  set(TOLVANE_WINDOWS_DEPS $ENV{TOLVANE_WINDOWS_DEPS} CACHE PATH "mingw-w64 libraries")
endif()
if(TOLVANE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TOLVANE_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${TOLVANE_WINDOWS_DEPS} ${TOLVANE_WINDOWS_DEPS}/qt)
endif()
# The Windows Qt is cross-built: its moc, rcc and uic are the host's Qt 6 tools, whose CMake
# files Debian keeps in the multiarch folder.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt for the cross build")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOLVANE_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
