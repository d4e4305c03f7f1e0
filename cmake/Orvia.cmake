# Shared build settings for every target of the project.
add_library(orvia_options INTERFACE)
target_compile_options(orvia_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(ORVIA_WERROR)
  target_compile_options(orvia_options INTERFACE -Werror)
endif()
# Qt's lower-case keywords (signals, slots, emit) are macros that would
# rename any code of the same batch that uses those words.
target_compile_definitions(orvia_options INTERFACE QT_NO_KEYWORDS)
if(ORVIA_UNITY)
  # A file of a batch is no longer the main file, so GCC would take a type of
  # its anonymous namespace that a template of a header holds for one that a
  # header defines.
  target_compile_options(orvia_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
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

# orvia_expose_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <path>...): the
# target includes the given folders or files of the source tree (paths from
# the source root) as "folder/file.hpp". Each target has an include folder of
# its own in the build tree (include/<target>/) that links to those paths and
# nothing else, so a file sees the headers of its own library and of the
# libraries it links, and the compiler refuses any other project header.
# Nothing puts the source root itself on an include path. Each configuration
# makes the links afresh, so a header that moved to another library is no
# longer seen through the old one (find removes links, never what they name).
execute_process(COMMAND find ${CMAKE_BINARY_DIR}/include -type l -delete ERROR_QUIET)
function(orvia_expose_headers target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(path ${ARGN})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${PROJECT_SOURCE_DIR}/${path})
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    get_filename_component(parent ${root}/${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${path} ${root}/${relative} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# orvia_library(NAME <target> [PRECOMPILED] [FILES <name>...] [DEPS ...]): a
# static library from every .cpp under the current folder (recursively), or,
# with FILES, from <name>.cpp and <name>.hpp of the current folder; a library
# without FILES leaves out what the libraries before it in the folder named.
# Headers are included as "folder/file.hpp" from the source root, through the
# library's own include folder (orvia_expose_headers). PRECOMPILED:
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
    set(headers ${sources})
    list(FILTER headers INCLUDE REGEX "\\.hp?p?$")
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    get_property(named DIRECTORY PROPERTY ORVIA_NAMED_SOURCES)
    if(named)
      # The rest of a folder that other libraries share: its own headers only.
      list(REMOVE_ITEM sources ${named})
      file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
      list(REMOVE_ITEM headers ${named})
    else()
      set(headers ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
  endif()
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(compiled)
    add_library(${name} STATIC ${sources})
    orvia_expose_headers(${name} PUBLIC ${headers})
    target_link_libraries(${name} PUBLIC orvia_options ${ARG_DEPS})
    if(ARG_PRECOMPILED)
      orvia_precompiled_headers(${name} LIBRARY)
    endif()
  else()
    add_library(${name} INTERFACE)
    orvia_expose_headers(${name} INTERFACE ${headers})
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
  orvia_expose_headers(${name} PRIVATE tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  orvia_test_code(${name})
  orvia_precompiled_headers(${name} TESTS)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "ORVIA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
