# The bare-metal PC build: 32-bit flat protected mode, started by a Multiboot v1 loader.
# The host's g++ with its 32-bit multilib support compiles for i386; nothing of the host's C
# or C++ library is linked, and the few standard headers the system includes come from
# platform/pc/runtime/include.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# No program of the host can run the test programs of a compiler check.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(BRINGUP_TARGET_PC ON CACHE BOOL "Build the bare-metal PC images" FORCE)

set(pc_common "-m32 -march=i486 -mtune=i486 -mno-mmx -mno-sse -ffreestanding -fno-pie -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -fomit-frame-pointer -ffunction-sections -fdata-sections -Wa,-march=i486+387")
set(CMAKE_C_FLAGS_INIT "${pc_common}")
set(CMAKE_ASM_FLAGS_INIT "-m32 -Wa,-march=i486+387")
# -nostdinc++: the C++ headers are our own; the compiler's freestanding <stdint.h> and
# <stddef.h> stay reachable.
# The port read and the device accesses are inline wherever platform/platform.h is included
# (platform/pc/inline_ports.h).
set(CMAKE_CXX_FLAGS_INIT "${pc_common} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -nostdinc++ -isystem ${CMAKE_CURRENT_LIST_DIR}/../platform/pc/runtime/include -DBRINGUP_PLATFORM_INLINE_PC")
# Nothing of the compiler's library either: its 32-bit build is made for later processors.
# The runtime has the arithmetic helpers the compiler calls (platform/pc/runtime/arithmetic.cpp).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,-z,noexecstack")
# Optimised for speed, without a frame pointer: the images run under processor emulators
# (QEMU's TCG, bringup-sim --image) that handle each store to memory far more slowly than
# any other instruction, and spilled registers, frames and call arguments are most of them.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
# CMake appends the compiler's own Release flags (GCC's -O3 -DNDEBUG) to these when it makes the
# cache entries, and the last -O counts: entries made here first are left as they are.
if(NOT DEFINED CACHE{CMAKE_CXX_FLAGS_RELEASE})
  set(CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE_INIT}" CACHE STRING "Flags used by the C compiler (Release)")
  set(CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE_INIT}" CACHE STRING "Flags used by the C++ compiler (Release)")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The _INIT flags above count only when a build tree is first configured. A tree configured
# with other flags of this file (an older checkout's) takes these when it is configured again,
# so that it cannot go on building code for another processor. (A tree that the file before the
# Release entries above configured has "-O2 -DNDEBUG -O3 -DNDEBUG": its record lacks the
# "release:" and it takes these once.)
set(pc_flags_record "${CMAKE_CXX_FLAGS_INIT} release: ${CMAKE_CXX_FLAGS_RELEASE_INIT}")
if(DEFINED CACHE{CMAKE_CXX_FLAGS} AND NOT "$CACHE{BRINGUP_PC_FLAGS}" STREQUAL "${pc_flags_record}")
  set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS_INIT}" CACHE STRING "Flags used by the C compiler" FORCE)
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}" CACHE STRING "Flags used by the C++ compiler" FORCE)
  set(CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE_INIT}" CACHE STRING "Flags used by the C compiler (Release)" FORCE)
  set(CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE_INIT}" CACHE STRING "Flags used by the C++ compiler (Release)" FORCE)
  set(CMAKE_ASM_FLAGS "${CMAKE_ASM_FLAGS_INIT}" CACHE STRING "Flags used by the assembler" FORCE)
  set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS_INIT}" CACHE STRING "Flags used by the linker" FORCE)
endif()
set(BRINGUP_PC_FLAGS "${pc_flags_record}" CACHE INTERNAL "the compiler flags this tree was configured with")
