# jx_library(target FUNCTIONS names... SOURCES files... [OMIT name] [EXTRA_EXPORTS names...]):
# one of the dialog stand-ins, with the exports shared by both (jxuicommon)
# and its own. A test variant omits one export, so that a binding's
# "function not found" path can be tried.
pkg_check_modules(JX_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
set(JXUICOMMON_DIR ${CMAKE_CURRENT_LIST_DIR})

function(jx_library target)
  cmake_parse_arguments(J "" "OMIT" "FUNCTIONS;SOURCES;EXTRA_EXPORTS" ${ARGN})
  set(functions ${J_FUNCTIONS})
  if(J_OMIT)
    list(REMOVE_ITEM functions ${J_OMIT})
  endif()
  list(APPEND functions jxuisim_control ${J_EXTRA_EXPORTS})
  list(JOIN functions ";\n    " globals)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${globals};\n  local: *;\n};\n")

  add_library(${target} SHARED ${J_SOURCES}
              ${JXUICOMMON_DIR}/JxCommon.cpp ${JXUICOMMON_DIR}/CommonExports.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${JXUICOMMON_DIR})
  target_link_libraries(${target} PRIVATE PkgConfig::JX_PUGIXML Threads::Threads)
  if(J_OMIT)
    string(TOUPPER ${J_OMIT} omit_upper)
    target_compile_definitions(${target} PRIVATE JXUISIM_WITHOUT_${omit_upper})
  endif()
  kestrun_export_map(${target} ${map})
endfunction()
