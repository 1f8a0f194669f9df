# Running what the build makes on the build machine. Built for another
# processor (CMAKE_CROSSCOMPILING_EMULATOR set, as by the toolchain files in
# cmake/toolchains), the host runs those programs only through the emulator,
# and without a binfmt handler not even from a shell or posix_spawn. The
# tests, and rcbench in the build tree, then start scripts of the same names
# under RANGEKIT_RUN_DIR, each of which runs its program under the emulator.
# Natively RANGEKIT_RUN_DIR is where the tools are built, and no script is
# made.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(RANGEKIT_RUN_DIR ${CMAKE_BINARY_DIR}/emulated)
else()
  set(RANGEKIT_RUN_DIR $<TARGET_FILE_DIR:rctrace>)
endif()

# The script at `path` that runs `target` under the emulator (nothing when
# building for the host).
function(rangekit_runnable target path)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(emulator "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT ${path}
    CONTENT "#!/bin/sh\nexec ${emulator}'$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
