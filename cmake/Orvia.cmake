# Shared build settings for every target of the project.
add_library(orvia_options INTERFACE)
target_compile_options(orvia_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(ORVIA_WERROR)
  target_compile_options(orvia_options INTERFACE -Werror)
endif()
if(ORVIA_SANITIZE)
  # Executor checks stay on in sanitizer builds whatever their build type.
  target_compile_definitions(orvia_options INTERFACE ORVIA_CHECK_EXECUTORS)
  target_compile_options(orvia_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvia_options INTERFACE -fsanitize=address,undefined)
endif()
if(ORVIA_FUZZ)
  target_compile_options(orvia_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(orvia_options INTERFACE -fsanitize=address,undefined)
endif()

# orvia_library(NAME <target> [PRECOMPILED] [FILES <name>...] [DEPS ...]): a
# static library from every .cpp under the current folder (recursively), or,
# with FILES, from <name>.cpp and <name>.hpp of the current folder; a library
# without FILES leaves out what the libraries before it in the folder named.
# Headers are included as "folder/file.hpp" from the source root. PRECOMPILED:
# most of its files include nlohmann-json, so they use the precompiled one
# (cmake/PrecompiledHeaders.cmake).
function(orvia_library name)
  cmake_parse_arguments(ARG "PRECOMPILED" "" "FILES;DEPS" ${ARGN})
  if(ARG_FILES)
    set(sources)
    foreach(file ${ARG_FILES})
      file(GLOB named ${CMAKE_CURRENT_SOURCE_DIR}/${file}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${file}.hpp)
      if(NOT named)
        message(FATAL_ERROR "orvia_library(${name}): there is no ${file}.cpp or ${file}.hpp")
      endif()
      list(APPEND sources ${named})
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY ORVIA_NAMED_SOURCES ${sources})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    get_property(named DIRECTORY PROPERTY ORVIA_NAMED_SOURCES)
    if(named)
      list(REMOVE_ITEM sources ${named})
    endif()
  endif()
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(compiled)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC orvia_options ${ARG_DEPS})
    if(ARG_PRECOMPILED)
      orvia_precompiled_headers(${name} LIBRARY)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE orvia_options ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVIA_LIBRARIES ${name})
endfunction()

# orvia_test_code(<target>): the target is test code. Outside Debug builds it
# is compiled with -Og and line tables only (-g1): the optimizer and full debug
# information take most of the CPU time of compiling a test, which is over half
# of a build, and tests gain nothing from -O2. The product and the benchmarks
# keep the build type's settings.
function(orvia_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og -g1>)
endfunction()

# orvia_test_suite(NAME <exe> DIR <folder> DEPS ...): one GoogleTest program
# per test folder; every test is registered with CTest.
function(orvia_test_suite name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  orvia_test_code(${name})
  orvia_precompiled_headers(${name} TESTS)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "ORVIA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
