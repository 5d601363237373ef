# zanto_frontend_callback_table(DTS OUT): writes OUT, an X-macro list made
# from the typed declarations DTS:
#   ZANTO_MANAGER(VpnManger)                                 per manager
#   ZANTO_CALLBACK(VpnManger, "restartVpn", "reStartVpn")    per callback,
#       with the entry point a "Called by the entry point X" comment above it
#       names ("" when the entry point has the callback's name)
# The managers are the members of `interface ManagerCallbacks`
# (`  VpnManger: VpnMangerCallbacks`); each has an `interface
# <Manager>Callbacks` whose members are written one per line as
# `  name: (parameters) => void`, a `//` comment after it allowed. Any other
# line there (but comments and blank lines) stops the configuration, so the table never drops a callback
# silently. DTS is a configure dependency: editing it regenerates OUT.
function(zanto_frontend_callback_table dts out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dts})
  file(READ ${dts} text)
  # A list item per line: no ';' (CMake's separator), and no '[' or ']',
  # which would hold separators inside them.
  string(REGEX REPLACE "[][;]" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(interface "")       # the interface being read: a manager's, "ManagerCallbacks", or another
  set(entry_point "")
  set(listed "")          # the managers ManagerCallbacks lists
  set(declared "")        # the managers whose interface was read
  set(callbacks "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^export interface ManagerCallbacks {")
      set(interface ManagerCallbacks)
    elseif(line MATCHES "^export interface ([A-Za-z0-9_]+)Callbacks {")
      set(interface ${CMAKE_MATCH_1})
      set(entry_point "")
      list(APPEND declared ${interface})
      string(APPEND callbacks "ZANTO_MANAGER(${interface})\n")
    elseif(line MATCHES "^export interface ")
      set(interface "")
    elseif(line MATCHES "^}")
      set(interface "")
    elseif(NOT interface OR line MATCHES "^ *(/\\*\\*|\\*|//)" OR line MATCHES "^ *$")
      if(interface AND line MATCHES "Called by the entry point ([A-Za-z0-9_]+)")
        set(entry_point ${CMAKE_MATCH_1})
      endif()
    elseif(interface STREQUAL "ManagerCallbacks" AND line MATCHES "^  ([A-Za-z0-9_]+): ([A-Za-z0-9_]+)Callbacks$")
      list(APPEND listed ${CMAKE_MATCH_1})
    elseif(NOT interface STREQUAL "ManagerCallbacks" AND line MATCHES "^  ([A-Za-z0-9_]+): \\(.*\\) => void *(//.*)?$")
      string(APPEND callbacks "ZANTO_CALLBACK(${interface}, \"${CMAKE_MATCH_1}\", \"${entry_point}\")\n")
      set(entry_point "")
    else()
      message(FATAL_ERROR "${dts}:${number}: the module's table cannot read this line of ${interface}Callbacks:\n"
        "  ${line}\nwrite each callback on one line as `  name: (parameters) => void`")
    endif()
  endforeach()
  list(SORT listed)
  list(SORT declared)
  if(NOT listed OR NOT listed STREQUAL declared)
    message(FATAL_ERROR "${dts}: ManagerCallbacks lists [${listed}], the <Manager>Callbacks interfaces are [${declared}]")
  endif()
  file(CONFIGURE OUTPUT ${out} CONTENT
    "// Made from ${dts} at configure time: do not edit.\n${callbacks}" @ONLY)
endfunction()
