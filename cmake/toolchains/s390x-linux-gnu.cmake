# IBM Z, 64-bit big-endian: g++-s390x-linux-gnu, run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RANGEKIT_CROSS_TRIPLET s390x-linux-gnu)
set(RANGEKIT_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
