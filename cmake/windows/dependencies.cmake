# The outside libraries of the Windows cross build. Debian ships none of them built for
# Windows, so the header-only ones are taken from the Debian headers: each folder is linked
# into one include folder of the build's own, so the Linux system include folder (and with
# it glibc's headers) never comes onto the Windows include path. fmt, spdlog and Boost.JSON
# are used header-only; GoogleTest is built from the sources Debian ships.
set(VORPEX_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/linux-headers)
file(MAKE_DIRECTORY ${VORPEX_WINDOWS_HEADERS})
foreach(folder boost fmt spdlog tl)
  file(CREATE_LINK /usr/include/${folder} ${VORPEX_WINDOWS_HEADERS}/${folder} SYMBOLIC)
endforeach()

add_library(tl::expected INTERFACE IMPORTED)
target_include_directories(tl::expected SYSTEM INTERFACE ${VORPEX_WINDOWS_HEADERS})
add_library(fmt::fmt INTERFACE IMPORTED)
target_link_libraries(fmt::fmt INTERFACE tl::expected)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
# Debian's spdlog takes fmt from outside (its tweakme.h); without SPDLOG_COMPILED_LIB it is
# header-only.
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)

# Boost.JSON header-only: its definitions are compiled once, in a library of their own.
file(WRITE ${CMAKE_BINARY_DIR}/boost_json_src.cpp "#include <boost/json/src.hpp>\n")
add_library(vorpex_boost_json STATIC ${CMAKE_BINARY_DIR}/boost_json_src.cpp)
target_link_libraries(vorpex_boost_json PUBLIC tl::expected)
add_library(Boost::json ALIAS vorpex_boost_json)

# What Asio needs of Windows: its sockets, and the Windows 10 API level it is built for.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
link_libraries(ws2_32 mswsock)
# One self-contained program per test: no MinGW runtime DLLs to find under Wine.
add_link_options(-static)
# GCC 12 for MinGW makes std::type_info::operator== inline in C++23 while its static
# libstdc++ still carries the out-of-line copy (fixed in GCC 13): the two are the same
# comparison, and the linker is told to keep the first.
add_link_options(-Wl,--allow-multiple-definition)

# OpenSSL is not built for Windows here. core/crypto.cpp is left out of core in this build
# (cmake/windows/targets.cmake) and the tests link a stand-in made on Windows' own CNG.
add_library(OpenSSL::Crypto INTERFACE IMPORTED)
