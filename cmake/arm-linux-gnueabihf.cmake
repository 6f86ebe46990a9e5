# Cross-builds quilldex for 32-bit ARM Linux with hardware floating point
# (armhf: Raspberry Pi OS 32-bit) with Debian's cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The toolchain's own root, and the system's for the libraries Debian
# installs for this architecture beside the native ones (multiarch: zlib).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GCC notes, for arguments of some types, that GCC 7.1 changed how this ABI
# passes them; the program is built by one compiler, so the note says
# nothing about it.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
