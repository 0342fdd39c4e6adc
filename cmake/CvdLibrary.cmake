# One library per folder: every .cpp in the folder belongs to the library,
# every .cpp in its tests/ folder to the one test executable of that library.
# Globbing keeps parallel work from colliding on list edits; CONFIGURE_DEPENDS
# makes a new file show up without re-running cmake by hand.
#
# DEPS are the only libraries the folder may use: a call into any other one is
# a link error, and scripts/check_layers.py (the layering test) refuses includes of headers
# from libraries outside them.
# One CTest test per test suite of Target's GoogleTest executable, named
# after the suite, listed when the executable is linked (see
# CvdSuiteList.cmake for why not one per test case). LABELS, when given,
# label every one of them.
function(cvd_suite_tests target)
  cmake_parse_arguments(ARG "" "LABELS" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${out}
      -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
      -D ENVIRONMENT=CVD_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}
      -D LABELS=${ARG_LABELS}
      -P ${PROJECT_SOURCE_DIR}/cmake/CvdSuiteList.cmake
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${out})
endfunction()

# The standard headers that most files include, precompiled once for every
# library (cvd_pch_std) and, with GoogleTest, once for every test program
# (cvd_pch_tests): parsing them is about a third of a library file's compile
# time under the sanitizers. A header can only be reused under the same
# flags, so each comes twice: as position-independent code for the targets
# that use Qt (Qt asks for -fPIC) and as the compiler's default for the
# others; -Werror=invalid-pch turns a header the compiler would silently
# parse again into a build error.
option(CVD_STD_PCH "Precompile the standard headers once for all libraries and test programs" ON)
set(CVD_STD_PCH_HEADERS <algorithm> <array> <atomic> <charconv> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
    <cstring> <exception> <functional> <limits> <map> <memory> <mutex> <optional> <set> <span> <stdexcept>
    <string> <string_view> <utility> <vector>)

function(cvd_std_pch_targets)
  if(NOT CVD_STD_PCH)
    return()
  endif()
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Werror=invalid-pch>)
  foreach(pic "" _pic)
    add_library(cvd_pch_std${pic} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
    target_precompile_headers(cvd_pch_std${pic} PRIVATE ${CVD_STD_PCH_HEADERS})
    add_library(cvd_pch_tests${pic} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
    target_link_libraries(cvd_pch_tests${pic} PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(cvd_pch_tests${pic} PRIVATE ${CVD_STD_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    if(CVD_TESTS_O0)
      target_compile_options(cvd_pch_tests${pic} PRIVATE $<$<CONFIG:Debug>:-O0>)
    endif()
  endforeach()
  set_target_properties(cvd_pch_std_pic cvd_pch_tests_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Whether a target uses Qt is known once every target is linked.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL cvd_std_pch_assign)
endfunction()

# KIND is std for a library, tests for a test program (compiled as its
# GoogleTest files are).
function(cvd_use_std_pch target kind)
  if(CVD_STD_PCH)
    set_property(GLOBAL APPEND PROPERTY CVD_STD_PCH_USERS "${target}:${kind}")
  endif()
endfunction()

# ON in OUT when TARGET or what it uses at compile time links Qt.
function(cvd_uses_qt out target)
  set(stack ${target})
  set(seen)
  while(stack)
    list(POP_FRONT stack t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt[0-9]*::")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(t STREQUAL target)
      get_target_property(own ${t} LINK_LIBRARIES)
      list(APPEND libs ${own})
    endif()
    foreach(lib IN LISTS libs)
      # A static library's private links carry no compile flags.
      if(lib AND NOT lib MATCHES "^\\$<")
        list(APPEND stack ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

function(cvd_std_pch_assign)
  get_property(users GLOBAL PROPERTY CVD_STD_PCH_USERS)
  foreach(user IN LISTS users)
    string(REPLACE ":" ";" parts ${user})
    list(GET parts 0 target)
    list(GET parts 1 kind)
    cvd_uses_qt(qt ${target})
    if(qt)
      target_precompile_headers(${target} REUSE_FROM cvd_pch_${kind}_pic)
    else()
      target_precompile_headers(${target} REUSE_FROM cvd_pch_${kind})
    endif()
  endforeach()
endfunction()

# What every GoogleTest executable of a folder shares: its files compiled in
# unity batches and, in the Debug build, without optimisation. The test
# files are half of the compile time under the sanitizers, and -O0 halves
# theirs; the tests spend their time in the libraries' code, which keeps the
# build type's -Og.
function(cvd_test_compile target)
  cvd_use_std_pch(${target} tests)
  if(CVD_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${CVD_UNITY_BATCH})
  endif()
  if(CVD_TESTS_O0)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
endfunction()

function(cvd_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    cvd_use_std_pch(${name} std)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    # Headers only: the folder still names what it may use.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  string(REPLACE ";" "," deps "${ARG_DEPS}")
  string(REPLACE ";" "," test_deps "${ARG_TEST_DEPS}")
  set_property(GLOBAL APPEND_STRING PROPERTY CVD_LAYER_MAP
    "${name}\t${CMAKE_CURRENT_SOURCE_DIR}\t${deps}\t${test_deps}\n")

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name}_tests PRIVATE
      CVD_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      CVD_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    cvd_test_compile(${name}_tests)
    cvd_suite_tests(${name}_tests)
  endif()
endfunction()

# A test executable of its own folder beside a library's tests/: the tests
# of a lower layer's code that need this layer to run (a real session, say),
# kept apart from the library's own tests so that their unity batches and
# names stay as they were. Every .cpp in FOLDER belongs to it; DEPS are what
# its files may include and link (the layer map holds it with its folder).
function(cvd_test_executable name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER})
  file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  add_executable(${name} ${test_sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    CVD_TEST_DATA_DIR="${folder}/data"
    CVD_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  cvd_test_compile(${name})
  cvd_suite_tests(${name})
  string(REPLACE ";" "," deps "${ARG_DEPS}")
  set_property(GLOBAL APPEND_STRING PROPERTY CVD_LAYER_MAP "${name}\t${folder}\t${deps}\t\n")
endfunction()

# An umbrella target that keeps a folder's name for the layers above it.
function(cvd_umbrella name)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARGN})
  string(REPLACE ";" "," deps "${ARGN}")
  set_property(GLOBAL APPEND_STRING PROPERTY CVD_LAYER_MAP "${name}\t\t${deps}\t\n")
endfunction()

# Writes the map of libraries, folders and what each may use, and registers
# the test that checks every include against it. Call once, after every
# library is declared.
function(cvd_layer_check)
  get_property(map GLOBAL PROPERTY CVD_LAYER_MAP)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.tsv "${map}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME layering COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_layers.py
    ${CMAKE_BINARY_DIR}/layers.tsv ${PROJECT_SOURCE_DIR})
  # The check itself must refuse each upward include and link of the layer
  # order, also before the higher layer exists.
  add_test(NAME layering_refuses_upward COMMAND Python3::Interpreter
    ${PROJECT_SOURCE_DIR}/scripts/check_layers.py --self-test)
  # docs/layout.md is the map developers read: it names every library folder
  # of this map, and nothing the build does not have; README.md and docs/
  # name only paths that exist.
  add_test(NAME readme_map COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_readme_map.py
    ${CMAKE_BINARY_DIR}/layers.tsv ${PROJECT_SOURCE_DIR})
  add_test(NAME readme_map_self_test COMMAND Python3::Interpreter
    ${PROJECT_SOURCE_DIR}/scripts/check_readme_map.py --self-test)
endfunction()
