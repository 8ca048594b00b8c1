# The libraries the core uses, gathered into one interface target, tolvane::deps.
# Native builds use Debian's packages; the Windows cross build uses the header-only modes of
# nlohmann-json, fmt and spdlog from the host's header folders, and the libraries that
# scripts/build-windows-deps built for mingw-w64 (TOLVANE_WINDOWS_DEPS).
add_library(tolvane_deps INTERFACE)
add_library(tolvane::deps ALIAS tolvane_deps)
find_package(Threads REQUIRED)
target_link_libraries(tolvane_deps INTERFACE Threads::Threads)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Only these three header folders of the host: the whole of /usr/include breaks the cross build.
  set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${host_headers})
  foreach(dir nlohmann spdlog fmt)
    if(NOT EXISTS ${host_headers}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(tolvane_deps SYSTEM INTERFACE ${host_headers})
  target_compile_definitions(tolvane_deps INTERFACE
    SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL_HO FMT_HEADER_ONLY
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_options(tolvane_deps INTERFACE -static -static-libgcc -static-libstdc++)

  find_path(LIBZIP_INCLUDE_DIR zip.h REQUIRED)
  find_library(LIBZIP_LIBRARY NAMES libzip.a zip REQUIRED)
  find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
  find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc REQUIRED)
  find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
  target_include_directories(tolvane_deps SYSTEM INTERFACE ${LIBZIP_INCLUDE_DIR} ${UTF8PROC_INCLUDE_DIR})
  target_compile_definitions(tolvane_deps INTERFACE ZIP_STATIC UTF8PROC_STATIC)
  target_link_libraries(tolvane_deps INTERFACE
    ${LIBZIP_LIBRARY} ${ZLIB_STATIC} ${UTF8PROC_LIBRARY} bcrypt ws2_32 iphlpapi shell32 ole32 advapi32 psapi)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  target_link_libraries(tolvane_deps INTERFACE
    nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
    PkgConfig::LIBZIP PkgConfig::UTF8PROC OpenSSL::Crypto ZLIB::ZLIB)
endif()
