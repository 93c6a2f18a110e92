# cmake/emulated_programs.cmake - starting the built programs in a cross build
#
# A cross build's programs do not run on the build machine by themselves:
# CTest starts the tests under CMAKE_CROSSCOMPILING_EMULATOR (qemu-user,
# cmake/aarch64-linux-gnu.cmake), and a program that a test or a build step
# starts as a child (the tools, the filter, the printer application) is
# started through a small script of the same name that runs it under that
# emulator. The script passes its own name on as the program's argv[0], so
# a symbolic link to it (the printer application's tests start it under a
# name of their own) names the program as a link to the program would.
#
#   om_runnable_program(VAR TARGET)   VAR: what starts TARGET here, the
#                                     program itself in a native build, the
#                                     script (emulated/NAME) in a cross build
include_guard(GLOBAL)

function(om_runnable_program var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(script ${PROJECT_BINARY_DIR}/emulated/${target})
  set(${var} ${script} PARENT_SCOPE)
  # One script a program, however many folders ask for it.
  get_property(made GLOBAL PROPERTY OM_EMULATED_${target})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY OM_EMULATED_${target} TRUE)
  set(command "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND command "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT ${script}
    CONTENT "#!/bin/sh\n# $<TARGET_FILE_NAME:${target}> under the emulator (cmake/emulated_programs.cmake)\nexec ${command}-0 \"$0\" '$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
