# The module's folders form layers; a file includes only its own folder and
# lower layers, so the include graph has no cycle:
#
#   interface  entry points and state machine
#   band       line intake, staging, emission, page end, completion
#   mode       settings, mode rules, page setup      raster  inked span scanning
#   job        the job record and its lifecycle
#   stream     buffer chains, command writers, line encoding
#   base       the public C header (output_module.h), the heap (alloc.h),
#              the invariants (om_assert.h) and the CPU features
#              (cpu_features.h): every layer may include them; they include
#              no other module header
#
# Usage: cmake -DROOT=<source tree> -P check_layers.cmake
set(layers base stream job mode raster band interface)
set(rank_base 0)
set(rank_stream 1)
set(rank_job 2)
set(rank_mode 3)
set(rank_raster 3)
set(rank_band 4)
set(rank_interface 5)

set(errors "")
set(edges "")
foreach(folder ${layers})
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.inc)
  foreach(file ${files})
    file(STRINGS ${ROOT}/${file} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
      string(REGEX REPLACE "/.*" "" to "${target}")
      list(FIND layers ${to} known)
      if(known EQUAL -1 OR to STREQUAL folder)
        continue()  # not a module header, or one of the folder's own
      endif()
      if(rank_${to} LESS rank_${folder})
        list(APPEND edges "${folder} -> ${to}")
      else()
        list(APPEND errors "${file} includes ${target}: ${to} is not below ${folder}")
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES edges)
list(SORT edges)
string(REPLACE ";" ", " edges "${edges}")
message(STATUS "folder includes: ${edges}")
if(errors)
  string(REPLACE ";" "\n  " errors "${errors}")
  message(FATAL_ERROR "include layering broken:\n  ${errors}")
endif()
