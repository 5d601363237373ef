# zanto_frontend_callback_table(DTS OUT): writes OUT, an X-macro list made
# from the typed declarations DTS:
#   ZANTO_MANAGER(VpnManger)                          per interface <Manager>Callbacks
#   ZANTO_CALLBACK(VpnManger, "restartVpn", "reStartVpn")   per callback member,
#       with the entry point named by a "Called by the entry point X" comment
#       above it ("" when the entry point has the callback's name)
# An interface counts as a manager when it holds callback members
# (`name: (...) => ...`). DTS is a configure dependency: editing it
# regenerates OUT.
function(zanto_frontend_callback_table dts out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dts})
  file(READ ${dts} text)
  string(REPLACE ";" "" text "${text}")    # a list item per line, not per statement
  string(REPLACE "\n" ";" lines "${text}")
  set(manager "")
  set(entry_point "")
  set(callbacks "")
  set(managers "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^export interface ([A-Za-z0-9_]+)Callbacks {")
      set(manager ${CMAKE_MATCH_1})
      set(entry_point "")
    elseif(line MATCHES "^}")
      set(manager "")
    elseif(manager AND line MATCHES "Called by the entry point ([A-Za-z0-9_]+)")
      set(entry_point ${CMAKE_MATCH_1})
    elseif(manager AND line MATCHES "^  ([A-Za-z0-9_]+): \\(")
      if(NOT manager IN_LIST managers)
        list(APPEND managers ${manager})
        string(APPEND callbacks "ZANTO_MANAGER(${manager})\n")
      endif()
      string(APPEND callbacks "ZANTO_CALLBACK(${manager}, \"${CMAKE_MATCH_1}\", \"${entry_point}\")\n")
      set(entry_point "")
    endif()
  endforeach()
  if(NOT managers)
    message(FATAL_ERROR "${dts}: no <Manager>Callbacks interface with callbacks")
  endif()
  file(CONFIGURE OUTPUT ${out} CONTENT
    "// Made from ${dts} at configure time: do not edit.\n${callbacks}" @ONLY)
endfunction()
