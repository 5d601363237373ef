# The aarch64 cross build against libc++, the device's C++ runtime.
#
# Debian's arm64 libc++ packages cannot be installed beside the host's (both
# own the same files under /usr/lib/llvm-14), so `scripts/install-deps.sh
# cross-libcxx DIR` unpacks them into DIR, and this file points clang at DIR:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-libcxx.cmake \
#         -DZANTO_LIBCXX_ARM64_ROOT=DIR ...
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(ZANTO_LIBCXX_ARM64_ROOT "" CACHE PATH "Folder holding the unpacked arm64 libc++ packages")
# try_compile projects read this file again and need the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZANTO_LIBCXX_ARM64_ROOT)

set(libcxx_arm64_llvm ${ZANTO_LIBCXX_ARM64_ROOT}/usr/lib/llvm-14)
set(libcxx_arm64_headers ${libcxx_arm64_llvm}/include/c++/v1)
set(libcxx_arm64_libraries ${libcxx_arm64_llvm}/lib)
if(NOT ZANTO_LIBCXX_ARM64_ROOT OR NOT EXISTS ${libcxx_arm64_headers}/__config
   OR NOT EXISTS ${libcxx_arm64_libraries}/libc++.so.1)
  message(FATAL_ERROR "no arm64 libc++ in ZANTO_LIBCXX_ARM64_ROOT='${ZANTO_LIBCXX_ARM64_ROOT}': "
                      "run scripts/install-deps.sh cross-libcxx <folder> and pass that folder")
endif()

# The project's libc++ switch: -stdlib=libc++ on every C++ compile and link.
set(ZANTO_LIBCXX ON CACHE BOOL "Build and link the C++ code against libc++ instead of libstdc++" FORCE)

# Only the unpacked headers: clang would otherwise take the host's libc++
# headers, if installed, ahead of them. With the include path given here,
# -stdlib=libc++ does nothing on a compile line, nor -nostdinc++ on a link
# line (CMake passes the C++ flags to both), and clang would warn about each.
set(CMAKE_CXX_FLAGS_INIT
    "-stdlib=libc++ -nostdinc++ -isystem ${libcxx_arm64_headers} -Wno-unused-command-line-argument")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${libcxx_arm64_libraries}")
endforeach()

# At run time under the emulator: libc++.so.1, libc++abi.so.1 and
# libunwind.so.1 from the unpacked folder, as the device has its own, then
# the sysroot's libraries (this -E replaces the base file's).
list(APPEND CMAKE_CROSSCOMPILING_EMULATOR
     -E LD_LIBRARY_PATH=${libcxx_arm64_libraries}:${ZANTO_CROSS_SYSROOT}/lib)
