# One library per folder: every .cpp in the folder belongs to the library,
# every .cpp in its tests/ folder to the one test executable of that library.
# Globbing keeps parallel work from colliding on list edits; CONFIGURE_DEPENDS
# makes a new file show up without re-running cmake by hand.
function(cvd_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name}_tests PRIVATE
      CVD_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      CVD_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "CVD_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()
