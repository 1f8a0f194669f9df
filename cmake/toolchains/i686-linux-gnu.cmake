# 32-bit x86: g++-i686-linux-gnu. An x86-64 Linux kernel runs i686 programs
# itself, so no emulator: the programs are linked to load the cross
# toolchain's C and C++ libraries from /usr/i686-linux-gnu (the host need not
# have the i386 ones), which makes them runnable on the build machine only.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RANGEKIT_CROSS_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=/usr/i686-linux-gnu/lib/ld-linux.so.2 -Wl,-rpath,/usr/i686-linux-gnu/lib")
