# Precompiled headers for the heavy third-party headers.
#
# Parsing nlohmann-json costs about 1.5 s of CPU in every translation unit that
# includes it, and GoogleTest about 1 s more in every test. Two precompiled
# headers hold them, each built once per build folder by a target of its own
# and reused by the others: orvia_pch_library (nlohmann-json) for the
# libraries whose files mostly include it (orvia_library(... PRECOMPILED)),
# orvia_pch_tests (nlohmann-json and GoogleTest) for every test program.
# Loading a precompiled header is not free either (about 0.7 s for these), so
# a library whose files mostly do without nlohmann-json does without it, and
# GoogleMock and Asio, which few files include, stay out.
#
# Where they are used: GCC before 13 drops the `#pragma GCC diagnostic` lines
# of a precompiled header (GCC bug 64117), among them those by which
# libstdc++'s char_traits.h hides false -Warray-bounds and -Wstringop-overflow
# reports on moving and copying a std::string. Those warnings run only when
# optimizing, so an optimized build with such a GCC goes without precompiled
# headers rather than without the warnings: the Debug (sanitizer) build uses
# them. Clang writes absolute paths into its precompiled header, which makes
# ccache miss every file that uses it in a checkout at another path, and the
# Clang (fuzzing) build is small, so it goes without as well.
#
# GCC uses a precompiled header only if it was built with the code-generation
# settings of the file being compiled and the same value of each macro that
# its headers test; -Winvalid-pch (which CMake adds) with -Werror turns a
# mismatch into an error rather than a silently slower build. So every target
# is compiled alike: position-independent code (a program's objects too, as Qt
# asks of the programs that use it) and _REENTRANT (which the pkg-config files
# of PulseAudio and Avahi add to the targets that use them, and which glibc's
# headers test).
#
# ccache caches the precompiled headers and the files that use them with the
# sloppiness that scripts/build.sh sets. Configure with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to do without them, for instance to
# check that every file includes what it uses.
set(ORVIA_PRECOMPILED_HEADERS OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS
   AND (CMAKE_BUILD_TYPE STREQUAL "Debug" OR CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13))
  set(ORVIA_PRECOMPILED_HEADERS ON)
endif()

if(ORVIA_PRECOMPILED_HEADERS)
  target_compile_options(orvia_options INTERFACE -fPIC)
  target_compile_definitions(orvia_options INTERFACE _REENTRANT)
  add_library(orvia_pch_library OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/precompiled.cpp)
  target_link_libraries(orvia_pch_library PRIVATE orvia_options nlohmann_json::nlohmann_json)
  target_precompile_headers(orvia_pch_library PRIVATE <nlohmann/json.hpp>)
endif()

# orvia_precompiled_headers(<target> LIBRARY|TESTS): the target's files use the
# shared precompiled header of that kind.
function(orvia_precompiled_headers target kind)
  if(NOT ORVIA_PRECOMPILED_HEADERS)
    return()
  endif()
  if(kind STREQUAL "TESTS")
    if(NOT TARGET orvia_pch_tests)
      # Made here, where GoogleTest has been found.
      add_library(orvia_pch_tests OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/precompiled.cpp)
      target_link_libraries(orvia_pch_tests PRIVATE orvia_options nlohmann_json::nlohmann_json GTest::gtest)
      target_precompile_headers(orvia_pch_tests PRIVATE <nlohmann/json.hpp> <gtest/gtest.h>)
      orvia_test_code(orvia_pch_tests)
    endif()
    target_precompile_headers(${target} REUSE_FROM orvia_pch_tests)
  else()
    target_precompile_headers(${target} REUSE_FROM orvia_pch_library)
  endif()
endfunction()
