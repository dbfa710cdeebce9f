# Run at build time by boardsim_program_image(): links a program's objects
# and archives into one relocatable object OUT, and refuses a program whose
# statics a power-on could not put back byte for byte.
#   -DCXX=compiler -DREADELF=readelf -DNM=nm -DSCRIPT=program_image.ld
#   -DPROGRAM=name -DOUT=file -DOBJECTS=a.o|b.o -DARCHIVES=libx.a|liby.a
string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" archives "${ARCHIVES}")
list(FILTER objects EXCLUDE REGEX "^$")
list(FILTER archives EXCLUDE REGEX "^$")

function(fail why)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "program ${PROGRAM}: ${why}\n"
    "Every power-on of a board puts the program's globals and statics back as the process "
    "found them, byte for byte; that holds only for statics that need no code to make or end "
    "them. Make them constant-initialised (constexpr, constinit, plain values) or create the "
    "objects in ProgramMain.")
endfunction()

# Unplaced first, to see what the objects would bring.
set(probe ${OUT}.probe.o)
execute_process(
  COMMAND ${CXX} -r -nostdlib -o ${probe} ${objects} -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
  RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "program ${PROGRAM}: cannot link its objects together: ${said}")
endif()
execute_process(COMMAND ${READELF} -SW ${probe} OUTPUT_VARIABLE sections)
execute_process(COMMAND ${NM} -u ${probe} OUTPUT_VARIABLE undefined)
file(REMOVE ${probe})

# Coverage counters and their chain live among the statics; put back, they
# would lose the counts and break the chain. Such a build keeps its statics
# from board to board.
if(undefined MATCHES "__gcov_init|__gcov_merge")
  execute_process(
    COMMAND ${CXX} -r -nostdlib -o ${OUT} ${objects} -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "program ${PROGRAM}: cannot link its objects together")
  endif()
  return()
endif()

string(REGEX MATCHALL "\\] \\.t(data|bss)[^ ]* +(PROGBITS|NOBITS) +[0-9a-f]+ [0-9a-f]+ ([0-9a-f]+)" tls "${sections}")
foreach(section ${tls})
  if(NOT section MATCHES " 0+$")
    fail("it has thread_local statics, which a board cannot be given afresh at its power-on")
  endif()
endforeach()
# Constructors without a priority are the program's own; the sanitizers'
# and the profilers' come with one.
string(REGEX MATCHALL "\\] \\.(init_array|ctors) +(INIT_ARRAY|PROGBITS) +[0-9a-f]+ [0-9a-f]+ ([0-9a-f]+)" ctors "${sections}")
foreach(section ${ctors})
  if(NOT section MATCHES " 0+$")
    fail("it has statics that are made by code before main (a constructor, or a value computed at start-up)")
  endif()
endforeach()
if(undefined MATCHES "(^|\n| )(__cxa_atexit|atexit|__cxa_thread_atexit)(\n|$)")
  fail("it has statics with destructors, registered when they are first made")
endif()

execute_process(
  COMMAND ${CXX} -r -nostdlib -o ${OUT} -Wl,-T,${SCRIPT} ${objects} -Wl,--whole-archive ${archives}
          -Wl,--no-whole-archive
  RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "program ${PROGRAM}: cannot link its objects together: ${said}")
endif()
