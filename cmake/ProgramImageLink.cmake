# Run at build time by boardsim_program_image(): links a program's objects
# and archives into one relocatable object OUT, and refuses a program whose
# statics a power-on could not put back byte for byte.
#   -DCXX=compiler -DREADELF=readelf -DNM=nm -DOBJCOPY=objcopy -DSCRIPT=program_image.ld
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
# would lose the counts and break the chain. The sanitizers' runtimes keep
# their own records of the program's globals and their copies of inline
# code, which an image with private copies confuses. Such builds keep the
# program's statics from board to board.
if(undefined MATCHES "__gcov_init|__gcov_merge|__asan_|__ubsan_")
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

# The copies of inline and template code the objects bring stay the
# program's own (groups dissolved, weak symbols made local): the rest of
# the process keeps its copies, and so its allocations out of the
# program's heap.
execute_process(
  COMMAND ${CXX} -r -nostdlib -o ${OUT} -Wl,--force-group-allocation -Wl,-T,${SCRIPT} ${objects}
          -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
  RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "program ${PROGRAM}: cannot link its objects together: ${said}")
endif()
execute_process(COMMAND ${NM} --defined-only ${OUT} OUTPUT_VARIABLE defined)
string(REGEX MATCHALL "[0-9a-f]+ [WV] [^\n]+" weak "${defined}")
list(TRANSFORM weak REPLACE "^[0-9a-f]+ [WV] " "")
string(REPLACE ";" "\n" weak "${weak}")
file(WRITE ${OUT}.local "${weak}\n")
# Unique symbols (an inline function's statics) cannot be made local: they
# get a name of their own instead.
string(REGEX MATCHALL "[0-9a-f]+ u [^\n]+" unique "${defined}")
list(TRANSFORM unique REPLACE "^[0-9a-f]+ u (.*)$" "\\1 \\1.boardsim_program")
string(REPLACE ";" "\n" unique "${unique}")
# The program's heap in place of the process's.
file(WRITE ${OUT}.heap [=[
_Znwm boardsim_program_new
_Znam boardsim_program_new_array
_ZnwmRKSt9nothrow_t boardsim_program_new_nothrow
_ZnamRKSt9nothrow_t boardsim_program_new_array_nothrow
_ZdlPv boardsim_program_delete
_ZdaPv boardsim_program_delete_array
_ZdlPvm boardsim_program_delete_sized
_ZdaPvm boardsim_program_delete_array_sized
_ZdlPvRKSt9nothrow_t boardsim_program_delete_nothrow
_ZdaPvRKSt9nothrow_t boardsim_program_delete_array_nothrow
malloc boardsim_program_malloc
calloc boardsim_program_calloc
realloc boardsim_program_realloc
free boardsim_program_free
]=])
if(unique)
  file(APPEND ${OUT}.heap "${unique}\n")
endif()
execute_process(
  COMMAND ${OBJCOPY} --localize-symbols=${OUT}.local --redefine-syms=${OUT}.heap ${OUT}
  RESULT_VARIABLE failed ERROR_VARIABLE said)
file(REMOVE ${OUT}.local ${OUT}.heap)
if(failed)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "program ${PROGRAM}: cannot give its objects their own heap: ${said}")
endif()
