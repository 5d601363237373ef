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
# line there (but comment lines, `//` or `/* ... */`, and blank lines) stops the configuration, so the table never drops a callback
# silently. DTS is a configure dependency: editing it regenerates OUT.
function(zanto_frontend_callback_table dts out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dts})
  file(READ ${dts} text)
  # A list item per line: no ';' (CMake's separator), no '[' or ']' (which
  # hold separators inside them), no backslash (which escapes one), no '\r'.
  string(REGEX REPLACE "[][;\\\r]" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(interface "")       # the interface being read: a manager's, "ManagerCallbacks", or another
  set(in_comment FALSE)   # inside a /* ... */ block
  set(entry_point "")
  set(listed "")          # the managers ManagerCallbacks lists
  set(declared "")        # the managers whose interface was read
  set(callbacks "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(in_comment OR line MATCHES "^[ \t]*(/\\*|//)" OR line MATCHES "^[ \t]*$")
      # A comment line: one may name the entry point of the callback below it.
      if(in_comment OR line MATCHES "^[ \t]*/\\*")
        string(REGEX REPLACE "^[ \t]*/\\*" "" opened "${line}")  # a block's closing counts after its opening
        if(opened MATCHES "\\*/")
          set(in_comment FALSE)
          string(REGEX REPLACE "^.*\\*/" "" after "${opened}")
          if(after MATCHES "[^ \t]")
            message(FATAL_ERROR "${dts}:${number}: the module's table reads no code after a /* ... */ comment:\n  ${line}")
          endif()
        else()
          set(in_comment TRUE)
        endif()
      endif()
      if(interface AND line MATCHES "Called by the entry point ([A-Za-z0-9_]+)")
        set(entry_point ${CMAKE_MATCH_1})
      endif()
    elseif(line MATCHES "^export interface ManagerCallbacks {$")
      set(interface ManagerCallbacks)
    elseif(line MATCHES "^export interface ([A-Za-z0-9_]+)Callbacks {$")
      set(interface ${CMAKE_MATCH_1})
      set(entry_point "")
      list(APPEND declared ${interface})
      string(APPEND callbacks "ZANTO_MANAGER(${interface})\n")
    elseif(line MATCHES "^export interface [^{]*{$")
      set(interface "")
    elseif(line MATCHES "^}$")
      set(interface "")
    elseif(NOT interface)
      # outside the callback interfaces: not read
    elseif(interface STREQUAL "ManagerCallbacks" AND line MATCHES "^  ([A-Za-z0-9_]+): ([A-Za-z0-9_]+)Callbacks$"
           AND CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
      list(APPEND listed ${CMAKE_MATCH_1})
    elseif(NOT interface STREQUAL "ManagerCallbacks" AND line MATCHES "^  ([A-Za-z0-9_]+): \\(.*\\) => void *(//.*)?$")
      string(APPEND callbacks "ZANTO_CALLBACK(${interface}, \"${CMAKE_MATCH_1}\", \"${entry_point}\")\n")
      set(entry_point "")
    else()
      message(FATAL_ERROR "${dts}:${number}: the module's table cannot read this line of ${interface}Callbacks:\n"
        "  ${line}\nwrite each callback on one line as `  name: (parameters) => void`, "
        "each manager in ManagerCallbacks as `  Name: NameCallbacks`")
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
