# Shared part of the toolchain files beside it: Debian's cross compiler for
# RANGEKIT_CROSS_TRIPLET (package g++-TRIPLET), its libraries under
# /usr/TRIPLET, and, where RANGEKIT_CROSS_QEMU names a qemu-user target, the
# programs built run under qemu-user (package qemu-user-static or qemu-user),
# which is how ctest runs the test suite for that processor.
#
# GoogleTest for the target is not in /usr/TRIPLET: build it from
# /usr/src/googletest with this same toolchain file and point GTest_DIR at
# its installed lib/cmake/GTest (.ci/cross.sh does).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${RANGEKIT_CROSS_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${RANGEKIT_CROSS_TRIPLET}-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/${RANGEKIT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(RANGEKIT_CROSS_QEMU)
  find_program(RANGEKIT_QEMU NAMES qemu-${RANGEKIT_CROSS_QEMU}-static qemu-${RANGEKIT_CROSS_QEMU})
  if(NOT RANGEKIT_QEMU)
    message(FATAL_ERROR "qemu-${RANGEKIT_CROSS_QEMU} not found (Debian: apt-get install qemu-user-static)")
  endif()
  # -L: the target's dynamic loader and libraries.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RANGEKIT_QEMU} -L /usr/${RANGEKIT_CROSS_TRIPLET})
endif()
