# The release version, three fields MAJOR.MINOR.BUILD, read from the file VERSION at the top
# of the tree: the one place it is kept, raised for each release. The module's version
# resource (generated/pontis_version.h) and the installer packages take it from here; the
# type library keeps its own version 1.0.
include(${CMAKE_CURRENT_LIST_DIR}/VersionRule.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/VERSION)
file(STRINGS ${CMAKE_SOURCE_DIR}/VERSION PONTIS_VERSION LIMIT_COUNT 1)
pontis_parse_version("${PONTIS_VERSION}" PONTIS_VERSION)
