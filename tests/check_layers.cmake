# The module's folders form layers; a file includes only its own folder,
# lower layers and the base headers, so the include graph has no cycle:
#
#   interface  entry points and state machine
#   band       line intake, staging, emission, page end, completion
#   mode       settings and page setup      raster  inked span scanning
#   job        the job record and its lifecycle
#   stream     buffer chains, command writers, line encoding
#   base       interface/output_module.h (the public C header),
#              job/alloc.h (the heap) and job/om_assert.h (invariants):
#              every layer may include them; they include no module header
#
# Usage: cmake -DROOT=<source tree> -P check_layers.cmake
set(layers stream job mode raster band interface)
set(rank_stream 0)
set(rank_job 1)
set(rank_mode 2)
set(rank_raster 2)
set(rank_band 3)
set(rank_interface 4)
set(base interface/output_module.h job/alloc.h job/om_assert.h)

set(errors "")
set(edges "")
foreach(folder ${layers})
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${ROOT}/${file} includes REGEX "^#include \"")
    list(FIND base ${file} fileIsBase)
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
      string(REGEX REPLACE "/.*" "" to "${target}")
      list(FIND layers ${to} known)
      if(known EQUAL -1)
        continue()  # not a module header
      endif()
      list(FIND base ${target} targetIsBase)
      if(NOT fileIsBase EQUAL -1)
        list(APPEND errors "${file} is a base header but includes ${target}")
      elseif(to STREQUAL folder OR NOT targetIsBase EQUAL -1)
        # own folder, or a base header
      elseif(rank_${to} LESS rank_${folder})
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
