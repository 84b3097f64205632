# What a release version is: MAJOR.MINOR.BUILD in decimal without leading zeros (the
# resource compiler reads "08" as octal), within the installer's limits 255.255.65535 (it
# compares only these three fields). Sets <prefix>_MAJOR, _MINOR and
# _BUILD in the caller's scope; anything else stops the build.
function(pontis_parse_version text prefix)
  if(NOT text MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "a version is MAJOR.MINOR.BUILD, not '${text}'")
  endif()
  if(CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65535)
    message(FATAL_ERROR "version ${text} is past the installer's limits 255.255.65535")
  endif()
  set(${prefix}_MAJOR ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_MINOR ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${prefix}_BUILD ${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()
