# Installs zrn5130.service, at install time: its ExecStart names the program
# where this install puts it, and only the install knows where that is
# (`cmake --install` under the prefix it was configured with, or under
# --prefix; CPack's Debian package under /usr).  The full bindir is worked
# out as GNUInstallDirs does, from the install's own prefix.
#   ZRN_SYSTEMD_SOURCE  contrib/systemd
#   ZRN_BINDIR          CMAKE_INSTALL_BINDIR (relative to the prefix, or absolute)
#   ZRN_UNIT_DIR        where the units go, relative to the prefix
if(IS_ABSOLUTE "${ZRN_BINDIR}")
  set(ZRN_PROGRAM "${ZRN_BINDIR}/zrn5130")
else()
  set(ZRN_PROGRAM "${CMAKE_INSTALL_PREFIX}/${ZRN_BINDIR}/zrn5130")
endif()
file(READ "${ZRN_SYSTEMD_SOURCE}/zrn5130.service.in" zrn_service)
string(CONFIGURE "${zrn_service}" zrn_service @ONLY)
# Written straight to its place, not by way of the build tree, which a
# `sudo cmake --install` would otherwise leave a file of root's in.
# The manifest lists it without DESTDIR, as it lists what file(INSTALL) puts.
set(zrn_service_file "${CMAKE_INSTALL_PREFIX}/${ZRN_UNIT_DIR}/zrn5130.service")
message(STATUS "Installing: $ENV{DESTDIR}${zrn_service_file}")
file(WRITE "$ENV{DESTDIR}${zrn_service_file}" "${zrn_service}")
file(CHMOD "$ENV{DESTDIR}${zrn_service_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${zrn_service_file}")
