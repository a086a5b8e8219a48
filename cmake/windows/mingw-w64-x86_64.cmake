# Cross compiling for 64-bit Windows with Debian's mingw-w64 (GCC 12, the same language
# level as the Linux build). The -posix compilers: GCC 12's default win32 thread model
# has no std::thread, std::mutex or std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORPEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORPEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORPEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORPEX_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 tree only, never from the Linux system's.
set(CMAKE_FIND_ROOT_PATH /usr/${VORPEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
