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
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  target_link_libraries(tolvane_deps INTERFACE nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog)
endif()
