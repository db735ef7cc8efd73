# What the Debian package holds beyond what `cmake --install` puts in place:
# the copyright file, the changelog, and the scripts that make udev read the
# FTDI rule when the package comes and goes.  The maintainer is the
# packager's, given at configuration: -DZRN_MAINTAINER="Name <address>".
set(ZRN_MAINTAINER "zrn5130 developers <zrn5130-devel@users.noreply.example>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${ZRN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZRN_MAINTAINER}")

set(zrn_debian ${CMAKE_CURRENT_LIST_DIR})
configure_file(${zrn_debian}/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${zrn_debian}/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                           > ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zrn_debian}/postinst ${zrn_debian}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
