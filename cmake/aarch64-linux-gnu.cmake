# Cross-building for 64-bit ARM (a Raspberry Pi 3, 4 or 5 under a 64-bit
# system) with Debian's cross compiler (crossbuild-essential-arm64) and
# Debian's arm64 libraries installed beside the host's (multiarch: they live
# in /usr/lib/aarch64-linux-gnu, their headers are the host's).  The programs
# built here run under qemu-user, so that CTest runs the tests as on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Only the arm64 libraries: pkg-config and find_library must not hand the
# linker the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_program(ZRN_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(ZRN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZRN_QEMU_AARCH64})
endif()
# The package is for arm64, whatever dpkg says of the host.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
