# Warnings and sanitizer builds for every target of the project.
#
#   -DZANTO_SANITIZE=address   ASan + UBSan
#   -DZANTO_SANITIZE=thread    TSan
#   -DZANTO_LIBCXX=ON          against libc++, the device's C++ runtime
#   -DZANTO_THREAD_CHECKS=ON   the run-time thread and lane checks in any build type

set(ZANTO_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
option(ZANTO_FUZZ "Build the libFuzzer targets (with coverage instrumentation everywhere)" OFF)
option(ZANTO_LIBCXX "Build and link the C++ code against libc++ instead of libstdc++" OFF)
option(ZANTO_TRACE_POINTS "Compile the trace points in (OFF: out, for measuring their cost)" ON)
# The JS-thread contracts, held locks and the lanes' invariants checked at
# run time (bridge/process.h). A build without NDEBUG checks them anyway; ON
# asks for them whatever the build type's flags (the debug preset, and the
# ASan build always).
option(ZANTO_THREAD_CHECKS "Check the thread contracts and the lanes' invariants at run time" OFF)
if(NOT ZANTO_TRACE_POINTS)
  add_compile_definitions(ZANTO_TRACE_POINTS=0)
endif()

if(ZANTO_LIBCXX)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZANTO_LIBCXX needs clang")
  endif()
  # Lifetimes that libstdc++ forgives (a container read after its static
  # destructor ran) fault under libc++; this build shows them on the host.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>)
  add_link_options($<$<LINK_LANGUAGE:CXX>:-stdlib=libc++>)
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # g++ emits function-local statics of inline code as GNU UNIQUE objects;
  # the exported singletons and call mutexes must be plain WEAK symbols.
  add_compile_options(-fno-gnu-unique)
endif()

# valgrind 3.19 cannot read clang 14's default DWARF 5.
add_compile_options(-gdwarf-4)

add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Werror=return-type)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The locking contracts (ZANTO_GUARDED_BY and its kin), checked by clang.
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(ZANTO_THREAD_CHECKS OR ZANTO_SANITIZE STREQUAL "address")
  add_compile_definitions(ZANTO_THREAD_CHECKS=1)
endif()

if(ZANTO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZANTO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZANTO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZANTO_SANITIZE must be empty, address or thread")
endif()

if(ZANTO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
