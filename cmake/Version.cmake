# The release version, three fields MAJOR.MINOR.BUILD, read from the file VERSION at the top
# of the tree: the one place it is kept, raised for each release. The module's version
# resource (generated/pontis_version.h) and the installer packages take it from here; the
# type library keeps its own version 1.0. The installer compares only the three fields,
# with limits 255.255.65535.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/VERSION)
file(STRINGS ${CMAKE_SOURCE_DIR}/VERSION PONTIS_VERSION LIMIT_COUNT 1)
if(NOT PONTIS_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must hold one line MAJOR.MINOR.BUILD, not '${PONTIS_VERSION}'")
endif()
set(PONTIS_VERSION_MAJOR ${CMAKE_MATCH_1})
set(PONTIS_VERSION_MINOR ${CMAKE_MATCH_2})
set(PONTIS_VERSION_BUILD ${CMAKE_MATCH_3})
if(PONTIS_VERSION_MAJOR GREATER 255 OR PONTIS_VERSION_MINOR GREATER 255 OR PONTIS_VERSION_BUILD GREATER 65535)
  message(FATAL_ERROR "VERSION ${PONTIS_VERSION} is past the installer's limits 255.255.65535")
endif()
