# Script mode (cmake -P), after a test binary is built: writes one add_test per GoogleTest suite
# of EXECUTABLE into OUTPUT, or one per case for the suites whose names match EACH_CASE, each
# with the time limit TIMEOUT and the variables ENVIRONMENT (joined by "|"). See GTestSuites.cmake.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

# A suite's line ("Suite.") starts at the line's beginning, its cases ("  Case") follow indented;
# either may end in a comment with the parameter's value, which is dropped before the listing is
# cut into lines (a value may hold any character). Other lines (gtest_main's greeting) are not
# part of the listing.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(script "")
set(suite "")
string(REPLACE "|" ";" environment "${ENVIRONMENT}")
macro(add_one name filter)
  string(APPEND script
    "add_test([==[${name}]==] \"${EXECUTABLE}\" [==[--gtest_filter=${filter}]==] --gtest_brief=1)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TIMEOUT}"
    " ENVIRONMENT [==[${environment}]==])\n")
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    set(each_case FALSE)
    if(NOT EACH_CASE STREQUAL "" AND suite MATCHES "${EACH_CASE}")
      set(each_case TRUE)
    else()
      add_one("${suite}" "${suite}.*")
    endif()
  elseif(line MATCHES "^ +([A-Za-z0-9_/]+)$" AND each_case)
    add_one("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists no test suites:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${script}")
