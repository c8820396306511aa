# What `make install` puts where (GNUInstallDirs: bin, share/man, share/doc),
# and the Debian package `make package` builds from it (CPack): binaries
# stripped, manual pages and the Debian changelog gzip'd, the copyright
# beside the documentation, the dependencies from dpkg-shlibdeps and the
# terminfo library's package.

set(ZEMBO_MAINTAINER "Seed 0ac0b88c maintainers <maintainers@users.noreply.c-seed-0ac0b88c.example>"
    CACHE STRING "The Debian package's maintainer: Name <address>")
# The Debian revision of this upstream version (the package is 2.04-1).
set(ZEMBO_DEBIAN_REVISION 1 CACHE STRING "The Debian package's revision")

# gzip -9n: the same bytes every time (no name or time stamp inside).
function(zembo_gzip source target)
  add_custom_command(OUTPUT ${target} COMMAND gzip -9nc ${source} > ${target} DEPENDS ${source} VERBATIM)
endfunction()

set(packaged)
foreach(page zembo.1 zembo-modemsim.1 zembo-console.1 zembo-report.1)
  zembo_gzip(${CMAKE_SOURCE_DIR}/doc/${page} ${CMAKE_BINARY_DIR}/doc/${page}.gz)
  list(APPEND packaged ${CMAKE_BINARY_DIR}/doc/${page}.gz)
endforeach()
configure_file(packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/doc/changelog.Debian @ONLY)
configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
zembo_gzip(${CMAKE_BINARY_DIR}/doc/changelog.Debian ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
list(APPEND packaged ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
add_custom_target(zembo_docs ALL DEPENDS ${packaged})

add_dependencies(zembo_programs zembo_docs zembo_examples)
install(FILES ${CMAKE_BINARY_DIR}/doc/zembo.1.gz ${CMAKE_BINARY_DIR}/doc/zembo-modemsim.1.gz
              ${CMAKE_BINARY_DIR}/doc/zembo-console.1.gz ${CMAKE_BINARY_DIR}/doc/zembo-report.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zembo_examples} README.md
              ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zembo)
set(CPACK_PACKAGE_CONTACT "${ZEMBO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEMBO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEMBO_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call-back verifier door for dial-up BBSes")
set(CPACK_PACKAGE_DESCRIPTION "\
ZEMBO is a door that a dial-up bulletin board system starts for a new caller.
It shows him the phone numbers of his user record, refuses numbers it will
not dial, asks him to confirm twice, hangs the modem up, dials him back and
asks his name. When the name matches his record, his security level is raised
in the drop file (DORINFOx.DEF, EXITINFO.BBS or DOOR.SYS) and the call is
written to the validation log ZEMBO.VAL.

It talks to modems on a serial device, on the tty the BBS hands over, or on a
networked serial port (RFC 2217, ser2net). zembo-modemsim, a simulated modem
line with a caller, comes with it for trying a door without a modem, and
zembo-console lets the sysop watch and steer any running door from a
terminal of his own, and zembo-report shows the night's calls from the
door's log at a glance.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The terminfo library is loaded by name, not linked, so dpkg-shlibdeps does
# not see it: the package that holds it is named here.
execute_process(COMMAND dpkg-query -S "*/${ZEMBO_TERMINFO_SONAME}" OUTPUT_VARIABLE terminfo_owners
                ERROR_QUIET RESULT_VARIABLE terminfo_asked)
string(REGEX MATCH "^([^:,\n]+)" terminfo_package "${terminfo_owners}")
if(terminfo_asked EQUAL 0 AND terminfo_package)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${terminfo_package})
else()
  message(WARNING "no Debian package holds ${ZEMBO_TERMINFO_SONAME}; the package will not depend on it")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
