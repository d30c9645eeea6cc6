# Read by ctest (a TEST_INCLUDE_FILES script, see kestrun_add_gtest_suites
# in KestrunHelpers.cmake): registers one test per test suite of a gtest
# program, "<program>.<Suite>", which runs the suite's tests in one process
# (`--gtest_filter=<Suite>.*`). A program's start (the sanitizers' runtime,
# its libraries) costs about as much as a short test, so one process per
# suite instead of one per test takes minutes off a run of every test.
#
# The program is asked for its tests (--gtest_list_tests) when it or this
# script is newer than the list kept beside it (<program>.gtest-suites), so
# ctest sees a new suite as soon as the program is built again, with no new
# configure.

set(KESTRUN_GTEST_SUITES_LISTER "${CMAKE_CURRENT_LIST_FILE}")

function(kestrun_gtest_suites program environment)
  get_filename_component(name "${program}" NAME)
  set(list_file "${program}.gtest-suites")
  if(NOT EXISTS "${program}")
    add_test("${name}.NOT_BUILT" "${program}")
    return()
  endif()
  if(NOT EXISTS "${list_file}" OR "${program}" IS_NEWER_THAN "${list_file}"
     OR "${KESTRUN_GTEST_SUITES_LISTER}" IS_NEWER_THAN "${list_file}")
    execute_process(COMMAND "${program}" --gtest_list_tests
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      add_test("${name}.LISTING_FAILED" "${program}" --gtest_list_tests)
      return()
    endif()
    # Suite lines start at the line's start and end with "." (a typed or
    # parameterized suite adds "  # TypeParam = ..."); test lines are
    # indented.
    # Each suite is kept with its number of tests: "Suite:N".
    set(suites "")
    set(suite "")
    set(count 0)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
        if(NOT suite STREQUAL "")
          list(APPEND suites "${suite}:${count}")
        endif()
        set(suite "${CMAKE_MATCH_1}")
        set(count 0)
      elseif(line MATCHES "^  [^ ]")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    if(NOT suite STREQUAL "")
      list(APPEND suites "${suite}:${count}")
    endif()
    file(WRITE "${list_file}" "${suites}")
  endif()
  file(READ "${list_file}" suites)
  foreach(entry IN LISTS suites)
    string(REGEX MATCH "^(.*):([0-9]+)$" matched "${entry}")
    set(suite "${CMAKE_MATCH_1}")
    set(test "${name}.${suite}")
    add_test("${test}" "${program}" "--gtest_filter=${suite}.*")
    # Until ctest has timed a run, a suite of more tests starts earlier, so
    # that the long ones do not all come last.
    set_tests_properties("${test}" PROPERTIES COST "${CMAKE_MATCH_2}")
    if(environment)
      set_tests_properties("${test}" PROPERTIES ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()
