# Helpers shared by every CMakeLists of the project.
#
# Sources are found by globbing, so adding a module means adding its files:
# no list to edit. Files ending in _test.cpp are unit tests, _fuzz.cpp fuzz
# targets, _bench.cpp benchmarks; everything else is library code.

# Adds every direct sub-folder of DIR that has a CMakeLists.txt.
function(kestrun_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# kestrun_mark_test_programs(DIR EXCEPT...): sets KESTRUN_TEST_PROGRAM on
# every executable that DIR and the folders below it made, but those named.
function(kestrun_mark_test_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target IN_LIST ARGN)
      set_property(TARGET ${target} PROPERTY KESTRUN_TEST_PROGRAM ON)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    kestrun_mark_test_programs(${child} ${ARGN})
  endforeach()
endfunction()

# kestrun_add_gtest_suites(TARGET [ENVIRONMENT VAR=VALUE]): one ctest test
# per test suite of the gtest program TARGET, "<program>.<Suite>", each
# running its suite in one process; ctest asks the program for its suites
# when it runs (cmake/GTestSuites.cmake).
set(KESTRUN_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake")
function(kestrun_add_gtest_suites target)
  cmake_parse_arguments(S "" "ENVIRONMENT" "" ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
       "include(\"${KESTRUN_GTEST_SUITES_SCRIPT}\")\nkestrun_gtest_suites(\"$<TARGET_FILE:${target}>\" \"${S_ENVIRONMENT}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# kestrun_glob_sources(OUT dir...): library sources below the folders.
function(kestrun_glob_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(FILTER found EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
    list(APPEND result ${found})
  endforeach()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kestrun_add_unit_tests(PREFIX prefix LIBS libs... DIRS dirs...)
# One test program per folder that holds *_test.cpp files, named
# PREFIX_<folder path with _>, each test registered with ctest.
function(kestrun_add_unit_tests)
  cmake_parse_arguments(T "" "PREFIX" "LIBS;DIRS" ${ARGN})
  set(all)
  foreach(dir IN LISTS T_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*_test.cpp")
    list(APPEND all ${found})
  endforeach()
  set(folders)
  foreach(f IN LISTS all)
    get_filename_component(d "${f}" DIRECTORY)
    list(APPEND folders "${d}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(d IN LISTS folders)
    file(GLOB tests CONFIGURE_DEPENDS "${d}/*_test.cpp")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${d}")
    string(REPLACE "/" "_" name "${rel}")
    set(target "${T_PREFIX}_${name}_test")
    add_executable(${target} ${tests})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main
                          GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      KESTRUN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KESTRUN_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
    kestrun_add_gtest_suites(${target} ENVIRONMENT "TMPDIR=${CMAKE_BINARY_DIR}/tmp")
  endforeach()
endfunction()

# kestrun_export_map(target mapfile): only the names in the linker version
# script leave the shared library; -Bsymbolic keeps our libraries, which
# share export names such as Initialize, from binding to each other.
function(kestrun_export_map target mapfile)
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${mapfile}" "-Wl,-Bsymbolic")
  # clang links its sanitizer runtimes into executables only: a fuzz build's
  # shared libraries take those symbols from the program that loads them.
  if(NOT KESTRUN_FUZZ)
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${mapfile}")
  # Relative relocations packed into a table that the loader runs through
  # much faster than one entry each: most of a C++ library's relocations.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KESTRUN_LINKER_PACKS_RELOCS)
  if(KESTRUN_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE "-Wl,-z,pack-relative-relocs")
  endif()
endfunction()

# kestrun_lazy_libraries(target [OWN_LOADER] LIBRARY_FILE...): the target calls the
# functions of these libraries through stubs that load each library when one
# of its functions is first called (cmake/lazy_libraries.py), and the linker
# leaves every library that is no longer needed at start-up out of the
# target's dependencies. OWN_LOADER: the libraries are opened through
# kestrun::OpenLibraryByName (base/LibraryLoader.h), not plain dlopen.
# x86-64 only; elsewhere the libraries stay linked as they are.
function(kestrun_lazy_libraries target)
  cmake_parse_arguments(PARSE_ARGV 1 lazy "OWN_LOADER" "" "")
  set(options)
  if(lazy_OWN_LOADER)
    set(options --own-loader)
  endif()
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script ${CMAKE_SOURCE_DIR}/cmake/lazy_libraries.py)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/lib${target}_lazy_libraries.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND Python3::Interpreter ${script} ${options} ${output} ${CMAKE_NM} ${CMAKE_READELF}
            ${lazy_UNPARSED_ARGUMENTS}
    DEPENDS ${script} ${lazy_UNPARSED_ARGUMENTS}
    COMMENT "Lazy library stubs for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_link_options(${target} PRIVATE "-Wl,--as-needed")
endfunction()

# kestrun_module(NAME [DEPS folder...] [LIBS lib...]): kestrun/NAME as the
# static library kestrun_NAME on the folders DEPS (and, through them, on
# everything they build on). Its sources and its unit tests (NAME/*_test.cpp,
# one program kestrun_NAME_test) find headers through an include folder of
# links to exactly those folders (the tests also to kestrun/testing), so an
# include of a folder above fails to build.
function(kestrun_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  add_library(kestrun_${name} STATIC ${sources})

  set(closure ${name})
  set(dep_targets)
  foreach(dep IN LISTS M_DEPS)
    if(NOT TARGET kestrun_${dep})
      message(FATAL_ERROR "kestrun/${name} builds on ${dep}, which is not defined before it")
    endif()
    get_property(below GLOBAL PROPERTY KESTRUN_CLOSURE_${dep})
    list(APPEND closure ${below})
    list(APPEND dep_targets kestrun_${dep})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY KESTRUN_CLOSURE_${name} ${closure})
  set_property(GLOBAL APPEND PROPERTY KESTRUN_MODULES ${name})
  set_property(GLOBAL PROPERTY KESTRUN_LIBS_${name} ${M_LIBS})

  set(farm ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${farm})
  file(MAKE_DIRECTORY ${farm})
  foreach(m IN LISTS closure)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${m} ${farm}/${m} SYMBOLIC)
  endforeach()
  target_include_directories(kestrun_${name} PRIVATE ${farm} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(kestrun_${name} PUBLIC ${dep_targets} ${M_LIBS})

  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(tests)
    set(test_farm ${CMAKE_BINARY_DIR}/include/${name}_test)
    file(REMOVE_RECURSE ${test_farm})
    file(MAKE_DIRECTORY ${test_farm})
    foreach(m IN LISTS closure ITEMS testing)
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${m} ${test_farm}/${m} SYMBOLIC)
    endforeach()
    set(target kestrun_${name}_test)
    add_executable(${target} ${tests})
    target_include_directories(${target} PRIVATE ${test_farm} ${CMAKE_SOURCE_DIR}/include
                               ${CMAKE_SOURCE_DIR}/platform/qelpadcom ${CMAKE_SOURCE_DIR}/platform/jxuicommon)
    target_link_libraries(${target} PRIVATE kestrun_${name} GTest::gtest GTest::gtest_main
                          GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      KESTRUN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KESTRUN_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
    kestrun_add_gtest_suites(${target} ENVIRONMENT "TMPDIR=${CMAKE_BINARY_DIR}/tmp")
    set_property(GLOBAL APPEND PROPERTY KESTRUN_UNIT_TESTS ${target})
  endif()
endfunction()
