# How a deliverable is declared: one call per library folder.
#
#   zanto_library(<target> EXPORT_NAME <name> [OUTPUT_NAME <file name>] SOURCES <file>...
#                 [C_EXPORTS <name>...] [CXX_EXPORTS <pattern>...] [SHARED_STATE]
#                 [ENTRY_POINTS] [INTERNAL_HEADERS <header>...])
#       a shared library, zanto::<name> in this tree and in the installed
#       package, its headers reachable as <zanto/<folder>/<header>.h>. It
#       exports the C names and the C++ patterns given (linker globs over
#       demangled names, `?` standing for a character the script cannot spell,
#       such as a space or a bracket), with SHARED_STATE the state the bridge's
#       header code shares process-wide, with ENTRY_POINTS the entry points
#       bridge/entry_points.def gives the library <name>, and nothing else.
#       INTERNAL_HEADERS are the folder's headers that are not installed.
#   zanto_exports(<target> [OUTPUT_NAME <file name>] [C_EXPORTS <name>...]
#                 [CXX_EXPORTS <pattern>...] [SHARED_STATE])
#       the exports alone (zanto_library's), for a library that is no
#       deliverable but must share the bridge's state the same way
#   zanto_public_headers(<target> <INTERFACE|PUBLIC> [<internal header>...])
#       the folder's headers only (for header-only code)
#
# In the build tree <build>/include/zanto/<folder> is a link to the source
# folder, so code includes a header the same way before and after install.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(ZANTO_EXPORT_SET zanto_bridge_targets)
# The integrator's kit: the example front-end module's sources, the try-it
# app, the TypeScript declarations.
set(ZANTO_KIT_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/zanto_bridge)
set(ZANTO_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

function(zanto_public_headers target scope)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  file(MAKE_DIRECTORY ${ZANTO_BUILD_INCLUDE_DIR}/zanto)
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${ZANTO_BUILD_INCLUDE_DIR}/zanto/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${ZANTO_BUILD_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.def)
  foreach(internal IN LISTS ARGN)
    list(REMOVE_ITEM headers ${CMAKE_CURRENT_SOURCE_DIR}/${internal})
  endforeach()
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zanto/${folder})
endfunction()

function(zanto_exports target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHARED_STATE" "OUTPUT_NAME" "C_EXPORTS;CXX_EXPORTS")
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${target})
  endif()
  set(cxx_exports ${arg_CXX_EXPORTS})
  if(arg_SHARED_STATE)
    list(APPEND cxx_exports ${ZANTO_SHARED_STATE_EXPORTS})
  endif()
  set(c_lines "")
  foreach(name IN LISTS arg_C_EXPORTS)
    string(APPEND c_lines "${name};\n    ")
  endforeach()
  set(cxx_lines "")
  foreach(pattern IN LISTS cxx_exports)
    string(APPEND cxx_lines "${pattern};\n      ")
  endforeach()
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  file(CONFIGURE OUTPUT ${version_script} CONTENT [[
/* What lib@arg_OUTPUT_NAME@ exports; everything else stays inside it. */
{
  global:
    @c_lines@
    extern "C++" {
      @cxx_lines@
    };
  local: *;
};
]] @ONLY)
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
endfunction()

# zanto_entry_points(<library> <C names var> <C++ patterns var>): the entry
# points bridge/entry_points.def gives <library> (its MANAGER rows' library),
# as export names: plain names for C linkage, `<name>?*` for C++ linkage (`?` the bracket).
set(ZANTO_ENTRY_POINT_TABLE ${CMAKE_CURRENT_LIST_DIR}/../bridge/entry_points.def)
function(zanto_entry_points library c_var cxx_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZANTO_ENTRY_POINT_TABLE})
  # A row is one whole line (as every reader of the table takes it): a line
  # that starts like one but is not stops the configuration.
  file(STRINGS ${ZANTO_ENTRY_POINT_TABLE} rows ENCODING UTF-8 REGEX "^[ \t]*(MANAGER|ENTRY_POINT|CXX_ENTRY_POINT)\\(")
  set(managers "")
  set(c_names "")
  set(cxx_names "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^(MANAGER|ENTRY_POINT|CXX_ENTRY_POINT)\\(([A-Za-z0-9_]+), ([A-Za-z0-9_]+), .*\\)$")
      message(FATAL_ERROR "${ZANTO_ENTRY_POINT_TABLE}: a row is one line, MACRO(fields), nothing after it:\n  ${row}")
    elseif(CMAKE_MATCH_1 STREQUAL "MANAGER")
      if(CMAKE_MATCH_3 STREQUAL library)
        list(APPEND managers ${CMAKE_MATCH_2})
      endif()
    else()
      list(FIND managers ${CMAKE_MATCH_3} found)
      if(found EQUAL -1)
        continue()
      elseif(CMAKE_MATCH_1 STREQUAL "CXX_ENTRY_POINT")
        list(APPEND cxx_names "${CMAKE_MATCH_2}?*")
      else()
        list(APPEND c_names ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  if(NOT managers OR NOT (c_names OR cxx_names))
    message(FATAL_ERROR "${ZANTO_ENTRY_POINT_TABLE}: no manager or no entry point of the library ${library}")
  endif()
  set(${c_var} ${c_names} PARENT_SCOPE)
  set(${cxx_var} ${cxx_names} PARENT_SCOPE)
endfunction()

function(zanto_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHARED_STATE;ENTRY_POINTS" "EXPORT_NAME;OUTPUT_NAME" "SOURCES;C_EXPORTS;CXX_EXPORTS;INTERNAL_HEADERS")
  if(arg_ENTRY_POINTS)
    zanto_entry_points(${arg_EXPORT_NAME} c_entry_points cxx_entry_points)
    list(APPEND arg_C_EXPORTS ${c_entry_points})
    list(APPEND arg_CXX_EXPORTS ${cxx_entry_points})
  endif()
  add_library(${target} SHARED ${arg_SOURCES})
  add_library(zanto::${arg_EXPORT_NAME} ALIAS ${target})
  if(arg_ENTRY_POINTS)
    # An entry point defined without its row (entry_points.h declares every
    # row) fails the build, as a row without its definition fails abi.exports.
    # (clang calls that warning -Wmissing-prototypes, g++ -Wmissing-declarations.)
    target_compile_options(${target} PRIVATE
      $<IF:$<CXX_COMPILER_ID:GNU>,-Werror=missing-declarations,-Werror=missing-prototypes>)
  endif()
  # No SOVERSION: the libraries are needed as plain lib<name>.so. Installed
  # beside each other, they find each other through $ORIGIN.
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_EXPORT_NAME} INSTALL_RPATH "$ORIGIN")
  if(arg_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  else()
    set(arg_OUTPUT_NAME ${target})
  endif()
  zanto_public_headers(${target} PUBLIC ${arg_INTERNAL_HEADERS})
  if(ZANTO_LIBCXX)
    # Built against libc++: code that includes the headers must be too (the
    # layouts of the shared state are libc++'s), installed or as a subproject.
    target_compile_options(${target} INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>)
    target_link_options(${target} INTERFACE $<$<LINK_LANGUAGE:CXX>:-stdlib=libc++>)
  endif()

  set(shared_state "")
  if(arg_SHARED_STATE)
    set(shared_state SHARED_STATE)
  endif()
  zanto_exports(${target} OUTPUT_NAME ${arg_OUTPUT_NAME} C_EXPORTS ${arg_C_EXPORTS} CXX_EXPORTS ${arg_CXX_EXPORTS}
    ${shared_state})
  install(TARGETS ${target} EXPORT ${ZANTO_EXPORT_SET}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
