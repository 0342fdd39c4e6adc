# Run after a test executable is linked: lists its test suites and writes one
# CTest test per suite (all its test cases in one process). A sanitized test
# process takes about a quarter of a second to start and end, which, paid
# once per test case, was a large part of the test time on two cores.
#
# Variables: EXE (the executable), OUT (the CTest file to write), WORKDIR,
# ENVIRONMENT (the tests' environment, one KEY=VALUE), LABELS (the tests'
# label, or empty; a suite whose name ends in "Scenario" gets "app" too).
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with "." (a typed or
  # parameterized suite adds a comment after it).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([=[${suite}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
    # A suite named "...Scenario" drives the whole program as a user
    # would: it carries the label "app" too.
    set(labels "${LABELS}")
    if(suite MATCHES "Scenario$")
      list(APPEND labels app)
    endif()
    if(labels)
      string(APPEND content "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [==[${labels}]==])\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
