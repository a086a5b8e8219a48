# Every shared source of src/ compiled for Windows with -fsyntax-only, so that a POSIX-only
# call in a file meant for both systems fails this build. The Linux and GTK sources are
# Linux-only by design, and the Windows ones are compiled in full above. OpenSSL, libssh and
# SQLite (and ICU) are not built for Windows here: the check reads the headers of their Debian
# packages (kept in a folder of their own, like the others), which declare the same interfaces.
set(syntax_headers ${CMAKE_BINARY_DIR}/syntax-headers)
file(MAKE_DIRECTORY ${syntax_headers}/openssl)
file(CREATE_LINK /usr/include/libssh ${syntax_headers}/libssh SYMBOLIC)
file(CREATE_LINK /usr/include/sqlite3.h ${syntax_headers}/sqlite3.h SYMBOLIC)
file(CREATE_LINK /usr/include/unicode ${syntax_headers}/unicode SYMBOLIC)
file(CREATE_LINK /usr/include/x86_64-linux-gnu/curl ${syntax_headers}/curl SYMBOLIC)
# OpenSSL's headers are split between a common folder and the machine's own configuration.
file(GLOB openssl_headers /usr/include/openssl/*.h /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/openssl/*.h
     /usr/include/x86_64-linux-gnu/openssl/*.h)
foreach(header IN LISTS openssl_headers)
  get_filename_component(name ${header} NAME)
  file(CREATE_LINK ${header} ${syntax_headers}/openssl/${name} SYMBOLIC)
endforeach()

file(GLOB_RECURSE shared_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER shared_sources EXCLUDE REGEX "^(platform/linux|platform/windows|desktop)/")

set(flags -std=c++23 -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    -DBOOST_ASIO_NO_DEPRECATED -D_WIN32_WINNT=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DFMT_HEADER_ONLY
    "-DVORPEX_AUTHOR=\"Vorpex developers\""
    # The delivered build's product values, which the program's build gives one file.
    "-DVORPEX_VERSION=\"${PROJECT_VERSION}\"" -DVORPEX_UPDATES_ENABLED=false
    "-DVORPEX_UPDATE_ENDPOINT=\"\"" "-DVORPEX_UPDATE_PUBKEY=\"\""
    -I${CMAKE_SOURCE_DIR}/src -isystem ${VORPEX_WINDOWS_HEADERS} -isystem ${syntax_headers})
set(stamps)
foreach(source IN LISTS shared_sources)
  set(stamp ${CMAKE_BINARY_DIR}/syntax/${source}.ok)
  get_filename_component(stamp_dir ${stamp} DIRECTORY)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -fsyntax-only -MD -MF ${stamp}.d -MT ${stamp} ${CMAKE_SOURCE_DIR}/src/${source}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/src/${source}
    DEPFILE ${stamp}.d
    COMMENT "Checking ${source} for Windows"
    VERBATIM)
  file(MAKE_DIRECTORY ${stamp_dir})
  list(APPEND stamps ${stamp})
endforeach()
add_custom_target(windows_syntax_check ALL DEPENDS ${stamps})
