# 32-bit ARM (armhf: ARMv7, VFP floating point): g++-arm-linux-gnueabihf,
# run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(RANGEKIT_CROSS_TRIPLET arm-linux-gnueabihf)
set(RANGEKIT_CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# g++ notes that the passing of some arguments changed in GCC 7.1 (an ABI
# point between old and new compilers, none here).
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
