# One CTest test per GoogleTest suite of a test binary, instead of one per test case: each test
# process pays the start of the binary (about a CPU-second under the sanitizers), and a suite's
# cases share one. A failing suite prints the name and the messages of each failed case
# (--gtest_brief), and `ctest -R` selects suites by name as before. The suites whose cases take
# seconds each (real ffmpeg runs, sound against the clock, whole application starts) keep one
# test per case, named Suite.Case, so that they spread over the cores: EACH_CASE is a regular
# expression of their names.
#   zelmar_add_gtest_suites(TARGET [EACH_CASE REGEX] [TIMEOUT SECONDS] [ENVIRONMENT VAR=VALUE...])
set(ZELMAR_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesList.cmake)

function(zelmar_add_gtest_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT;EACH_CASE" "ENVIRONMENT" ${ARGN})
  string(JOIN "|" environment ${arg_ENVIRONMENT})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # The suites are listed by the binary itself once it is built, as gtest_discover_tests does.
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${tests_file}
            -D TIMEOUT=${arg_TIMEOUT} "-DEACH_CASE=${arg_EACH_CASE}"
            "-DENVIRONMENT=${environment}" -P ${ZELMAR_GTEST_SUITES_SCRIPT}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
