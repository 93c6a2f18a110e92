# Reads the shared library's dynamic symbol table and expects exactly the 14
# entry points among the symbols it defines.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(kind STREQUAL "T" OR kind STREQUAL "D" OR kind STREQUAL "B" OR kind STREQUAL "R"
       OR kind STREQUAL "W" OR kind STREQUAL "V" OR kind STREQUAL "i" OR kind STREQUAL "u")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
list(SORT found)
set(want OutputClose OutputComplete OutputCompleteThree OutputFlush OutputFlushThree
         OutputFormFeed OutputFormFeedThree OutputInit OutputInitPart OutputInitTwo
         OutputOpen OutputProduce OutputProduceThree OutputProduceTwo)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "exported symbols differ:\n  found: ${found}\n  want:  ${want}")
endif()
message(STATUS "exports: ${found}")
