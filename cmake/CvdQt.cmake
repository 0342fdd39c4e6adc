# Qt for the libraries of platform/ui and app/base: found once for the whole
# build, and a library function that adds what Qt needs and the engine's
# libraries do not.
#
# - AUTOMOC only on a target whose files hold Q_OBJECT: moc runs under the
#   sanitizers too, and a target without a meta-object has nothing for it.
# - One precompiled header per library (its Qt headers); its test target
#   reuses it, so the Qt headers are parsed once per library, not once per
#   unity batch of the library and again of its tests.
# - The test executable has the Qt test main of platform/ui/testing (offscreen,
#   private home, fatal Qt warnings) instead of GoogleTest's, and its tests
#   carry the label "ui".
include_guard(GLOBAL)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test GLOBAL)
# Off only to measure what the precompiled headers save.
option(CVD_QT_PCH "Precompile the Qt headers of each Qt library" ON)

# Whether any of Files declares a meta-object (or a header beside it does:
# AUTOMOC scans the header of the same name as each source).
function(cvd_qt_has_qobject out)
  set(found OFF)
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET")
    if(hits)
      set(found ON)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# cvd_qt_library(name DEPS ... TEST_DEPS ... PCH header...)
# Like cvd_library: every .cpp of the folder, tests/*.cpp for the tests.
function(cvd_qt_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;PCH" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  cvd_qt_has_qobject(moc ${sources} ${headers})
  set_target_properties(${name} PROPERTIES AUTOMOC ${moc} AUTOUIC OFF AUTORCC OFF)
  if(ARG_PCH AND CVD_QT_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  else()
    cvd_use_std_pch(${name} std)
  endif()
  string(REPLACE ";" "," deps "${ARG_DEPS}")
  string(REPLACE ";" "," test_deps "${ARG_TEST_DEPS};cvd_ui_testing")
  set_property(GLOBAL APPEND_STRING PROPERTY CVD_LAYER_MAP
    "${name}\t${CMAKE_CURRENT_SOURCE_DIR}\t${deps}\t${test_deps}\n")

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name}_tests ${test_sources})
  # The Qt test main is part of the testing library.
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} cvd_ui_testing
    GTest::gtest GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    CVD_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    CVD_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  file(GLOB test_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  cvd_qt_has_qobject(test_moc ${test_sources} ${test_headers})
  set_target_properties(${name}_tests PROPERTIES AUTOMOC ${test_moc} AUTOUIC OFF AUTORCC OFF)
  if(ARG_PCH AND CVD_QT_PCH)
    target_precompile_headers(${name}_tests REUSE_FROM ${name})
  endif()
  if(CVD_UNITY_TESTS)
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${CVD_UNITY_BATCH})
  endif()
  cvd_suite_tests(${name}_tests LABELS ui)
endfunction()
