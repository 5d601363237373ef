# Cross build for the device's processor (aarch64) with clang, against
# Debian's cross toolchain (crossbuild-essential-arm64). Native test binaries
# run under qemu-aarch64 with the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZANTO_TARGET_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZANTO_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZANTO_TARGET_TRIPLE})

set(ZANTO_CROSS_SYSROOT /usr/${ZANTO_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${ZANTO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sysroot's libraries first: a machine with arm64 multiarch packages has
# their folders in the loader's cache, and the sysroot's loader with another
# build of the C library hangs at the first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${ZANTO_CROSS_SYSROOT} -E LD_LIBRARY_PATH=${ZANTO_CROSS_SYSROOT}/lib)
