# The program image's link step on small programs: what it refuses, with
# what it says, and what it makes of one it takes.
#   cmake -DCXX=... -DREADELF=... -DNM=... -DOBJCOPY=... -DLINK=ProgramImageLink.cmake
#         -DSCRIPT=program_image.ld -DSCRATCH=folder -P program_image_link.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(failures "")

# name|source, with @ for a semicolon|what the build says ("" for a
# program it takes)
set(cases
  "thread_local|thread_local int counter = 0@ int ProgramMain() { return ++counter@ }|thread_local statics"
  "made_before_main|int Start()@ int first = Start()@ int ProgramMain() { return first@ }|made by code before main"
  "destroyed_at_exit|struct Held { ~Held()@ }@ int ProgramMain() { static Held held@ return 0@ }|statics with destructors"
  "constant|struct Count { static int n@ }@ int Count::n = 7@ int zeroed@ int ProgramMain() { static int local = 3@ return Count::n + local + zeroed@ }|")
foreach(case ${cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 source)
  list(LENGTH case fields)
  set(said_wanted "")
  if(fields GREATER 2)
    list(GET case 2 said_wanted)
  endif()
  string(REPLACE "@" ";" source "${source}")
  file(WRITE ${SCRATCH}/${name}.cpp "${source}\n")
  execute_process(COMMAND ${CXX} -std=c++20 -c ${SCRATCH}/${name}.cpp -o ${SCRATCH}/${name}.o
                  RESULT_VARIABLE failed ERROR_VARIABLE said)
  if(failed)
    list(APPEND failures "${name}: does not compile: ${said}")
    continue()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCXX=${CXX} -DREADELF=${READELF} -DNM=${NM} -DOBJCOPY=${OBJCOPY} -DSCRIPT=${SCRIPT}
            -DPROGRAM=${name} -DOUT=${SCRATCH}/${name}.image.o -DOBJECTS=${SCRATCH}/${name}.o -DARCHIVES=
            -P ${LINK}
    RESULT_VARIABLE failed ERROR_VARIABLE said)
  if(said_wanted)
    if(NOT failed OR NOT said MATCHES "program ${name}: .*${said_wanted}" OR EXISTS ${SCRATCH}/${name}.image.o)
      list(APPEND failures "${name}: not refused with \"${said_wanted}\": ${said}")
    endif()
  elseif(failed)
    list(APPEND failures "${name}: refused: ${said}")
  else()
    execute_process(COMMAND ${READELF} -SW ${SCRATCH}/${name}.image.o OUTPUT_VARIABLE sections)
    if(NOT sections MATCHES "boardsim_program_data +PROGBITS +[0-9a-f]+ [0-9a-f]+ 0*8 "
       OR NOT sections MATCHES "boardsim_program_bss +NOBITS +[0-9a-f]+ [0-9a-f]+ 0*4 ")
      list(APPEND failures "${name}: the statics are not the two sections (4+4 bytes, then 4):\n${sections}")
    endif()
  endif()
endforeach()

# The heap and the inline code: a container of the program's own.
file(WRITE ${SCRATCH}/heap.cpp [=[
#include <vector>
int ProgramMain() { std::vector<int>* v = new std::vector<int>(3); v->push_back(1); return int(v->size()); }
]=])
execute_process(COMMAND ${CXX} -std=c++20 -O0 -c ${SCRATCH}/heap.cpp -o ${SCRATCH}/heap.o)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DCXX=${CXX} -DREADELF=${READELF} -DNM=${NM} -DOBJCOPY=${OBJCOPY} -DSCRIPT=${SCRIPT}
          -DPROGRAM=heap -DOUT=${SCRATCH}/heap.image.o -DOBJECTS=${SCRATCH}/heap.o -DARCHIVES= -P ${LINK}
  RESULT_VARIABLE failed ERROR_VARIABLE said)
execute_process(COMMAND ${NM} ${SCRATCH}/heap.image.o OUTPUT_VARIABLE symbols)
if(failed)
  list(APPEND failures "heap: refused: ${said}")
else()
  if(symbols MATCHES " U (_Znwm|_ZdlPv|_ZdlPvm)\n" OR NOT symbols MATCHES " U boardsim_program_new\n")
    list(APPEND failures "heap: new and delete still the process's:\n${symbols}")
  endif()
  if(symbols MATCHES " [WVu] ")
    list(APPEND failures "heap: inline code still shared with the rest of the process:\n${symbols}")
  endif()
endif()

file(REMOVE_RECURSE ${SCRATCH})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
