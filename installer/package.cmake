# Builds one architecture's Windows Installer package from Pontis.wxs beside this file:
#
#   cmake -DWIXL=wixl -DMSIBUILD=msibuild -DMSIINFO=msiinfo -DARCH=x64|x86 -DVERSION=MAJOR.MINOR.BUILD
#         -DBIN_DIR=<folder of Pontis.dll and scramble.exe> -DOUT=<package> -P package.cmake
#
# installer/CMakeLists.txt runs it with the version of the file VERSION; the installer test
# runs it with a raised version to play an upgrade.
foreach(input WIXL MSIBUILD MSIINFO ARCH VERSION BIN_DIR OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "package.cmake needs -D${input}=...")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/VersionRule.cmake)
pontis_parse_version("${VERSION}" VERSION)

# wixl writes a package even after a warning about an unknown attribute: warnings fail here.
# It cannot write a rollback action, so msibuild gives the two undo actions their type: 50
# (program named by a property) + 64 (exit code ignored) + 256 + 1024 (rollback, in the
# script) + 2048 (not impersonated). It cannot let a major upgrade find the same version
# either: the upgrade row that finds earlier products is written again with its VersionMax
# inclusive (512; it is part of the row's key), so that a rebuild at the same version
# replaces the product it finds rather than installing beside it.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env G_DEBUG=fatal-warnings
          ${WIXL} -a ${ARCH} -D Arch=${ARCH} -D BinDir=. -D Version=${VERSION}
          -o ${OUT}.tmp ${CMAKE_CURRENT_LIST_DIR}/Pontis.wxs
  COMMAND_ERROR_IS_FATAL ANY
  WORKING_DIRECTORY ${BIN_DIR})
execute_process(
  COMMAND ${MSIBUILD} ${OUT}.tmp
          -q "UPDATE CustomAction SET Type=3442 WHERE Action='UndoRegisterPontis' OR Action='UndoUnregisterPontis'"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MSIINFO} export ${OUT}.tmp Property OUTPUT_VARIABLE properties COMMAND_ERROR_IS_FATAL ANY)
if(NOT properties MATCHES "\nUpgradeCode\t({[-0-9A-F]+})")
  message(FATAL_ERROR "no upgrade code in ${OUT}.tmp")
endif()
set(upgrade_code ${CMAKE_MATCH_1})
execute_process(
  COMMAND ${MSIBUILD} ${OUT}.tmp
          -q "DELETE FROM `Upgrade` WHERE `ActionProperty`='WIX_UPGRADE_DETECTED'"
          -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('${upgrade_code}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')"
  COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUT}.tmp ${OUT})
