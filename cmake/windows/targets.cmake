# What the Windows cross build makes: core (all but its OpenSSL primitives), the platform
# layer with its Windows sources, their unit tests (run under Wine by CTest), and a syntax
# check of every other shared source for the Windows target.
add_subdirectory(src/core)
# The OpenSSL primitives need OpenSSL's libraries, which are not built for Windows here.
get_target_property(core_sources vorpex_core SOURCES)
list(REMOVE_ITEM core_sources crypto.cpp)
set_property(TARGET vorpex_core PROPERTY SOURCES ${core_sources})
add_subdirectory(src/platform)

include(${CMAKE_CURRENT_LIST_DIR}/syntax_check.cmake)

if(NOT VORPEX_TESTS)
  return()
endif()

# The stand-in for core/crypto.cpp: the same functions on Windows' CNG, for the tests only.
add_library(vorpex_cng_crypto STATIC ${CMAKE_SOURCE_DIR}/tests/windows/cng_crypto.cpp)
target_include_directories(vorpex_cng_crypto PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vorpex_cng_crypto PUBLIC tl::expected bcrypt)
target_link_libraries(OpenSSL::Crypto INTERFACE vorpex_cng_crypto)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Each test program is one CTest case, run through Wine in a prefix of this build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
function(vorpex_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} gtest_main gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} ${${name}_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "VORPEX_LOG=")
  if(DEFINED ${name}_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${${name}_LOCK})
  endif()
endfunction()

# The log's Windows sink writes to the standard error handle of the process, which
# GoogleTest's capture of descriptor 2 does not redirect: the capture sees nothing there.
set(core_async_test_ARGS "--gtest_filter=-Spawn.AnEscapedExceptionIsLoggedByNameAndEndsThatTaskOnly")

# Both serve a fake agent on the OpenSSH pipe, a name one per Wine prefix: run side by side,
# the second could not create it.
set(platform_windows_agent_test_LOCK openssh_agent_pipe)
set(ssh_windows_identity_agent_test_LOCK openssh_agent_pipe)

enable_testing()
add_subdirectory(tests/unit/core)
add_subdirectory(tests/unit/platform)

# The one-identity agent and the agent protocol need no libssh: they are linked and run
# here against a fake agent on the OpenSSH pipe.
add_library(vorpex_windows_identity_agent STATIC ${CMAKE_SOURCE_DIR}/src/ssh/identity_agent.cpp
            ${CMAKE_SOURCE_DIR}/src/ssh/agent_protocol.cpp)
target_include_directories(vorpex_windows_identity_agent PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vorpex_windows_identity_agent PUBLIC vorpex_platform)
vorpex_test(ssh_windows_identity_agent_test ${CMAKE_SOURCE_DIR}/tests/unit/ssh/windows_identity_agent_test.cpp
            DEPS vorpex_windows_identity_agent)
