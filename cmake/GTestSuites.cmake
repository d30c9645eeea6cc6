# Read by ctest (a TEST_INCLUDE_FILES script, see kestrun_add_gtest_suites
# in KestrunHelpers.cmake): registers one test per test suite of a gtest
# program, "<program>.<Suite>", which runs the suite's tests in one process
# (`--gtest_filter=<Suite>.*`). A program's start (the sanitizers' runtime,
# its libraries) costs about as much as a short test, so one process per
# suite instead of one per test takes minutes off a run of every test.
#
# The program is asked for its tests (--gtest_list_tests) when it is newer
# than the list kept beside it, so ctest sees a new test as soon as the
# program is built again, with no new configure.

function(kestrun_gtest_suites program environment)
  get_filename_component(name "${program}" NAME)
  set(list_file "${program}.suites")
  if(NOT EXISTS "${program}")
    add_test("${name}.NOT_BUILT" "${program}")
    return()
  endif()
  if(NOT EXISTS "${list_file}" OR "${program}" IS_NEWER_THAN "${list_file}")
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
    set(suites "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
        list(APPEND suites "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    file(WRITE "${list_file}" "${suites}")
  endif()
  file(READ "${list_file}" suites)
  foreach(suite IN LISTS suites)
    set(test "${name}.${suite}")
    add_test("${test}" "${program}" "--gtest_filter=${suite}.*")
    if(environment)
      set_tests_properties("${test}" PROPERTIES ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()
