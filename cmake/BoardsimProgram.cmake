# boardsim_add_program(NAME [SOURCES file...] [LIBS lib...] [DESCRIPTION text])
#
# An executable that runs a program on the simulated board, with everything
# the launcher gives: the terminal, the browser's panel and its API,
# scenarios, exploration, traces, looking back in a run, --stats, --help,
# and gdb's task commands. SOURCES and LIBS are the program's own code: it
# defines int ProgramMain() and sees only the platform/ headers and LIBS.
# DESCRIPTION is what --help calls it ("a program" unless given).
#
# The tree includes this file with the targets it builds; the installed
# package with its imported ones. Either sets first:
#   BOARDSIM_PROGRAM_INFO   the source that stamps name, version and commit
#   BOARDSIM_BUILD_ID       the script that writes the commit's header
#   BOARDSIM_GDB_SCRIPT     the task commands gdb loads with the program
#   BOARDSIM_COMPLETION     the bash completion, which asks the program's --help
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/ProgramImage.cmake)

# The tree sets it from its options; a kit's program is instrumented with GCC.
if(NOT DEFINED BOARDSIM_PROGRAM_COVERAGE_ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(BOARDSIM_PROGRAM_COVERAGE_ON ON)
  else()
    set(BOARDSIM_PROGRAM_COVERAGE_ON OFF)
  endif()
endif()

# boardsim_program_coverage(target [PLAIN source...]): the target's code
# instrumented, but the PLAIN sources: code so hot (a loop a character) that
# a call at every edge would cost the explorer more than it tells it.
function(boardsim_program_coverage target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PLAIN")
  if(BOARDSIM_PROGRAM_COVERAGE_ON)
    target_compile_options(${target} PRIVATE -fsanitize-coverage=trace-pc)
    target_link_libraries(${target} PUBLIC boardsim::program_coverage)
    if(arg_PLAIN)
      set_source_files_properties(${arg_PLAIN} PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-pc)
    endif()
  endif()
endfunction()

function(boardsim_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESCRIPTION" "SOURCES;LIBS")
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "a program")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "boardsim_add_program(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _boardsim_build_id_target()

  # The program's own objects: they see platform/ and LIBS, nothing of the
  # simulation or the front ends. A program wholly in LIBS has none.
  set(objects "")
  if(ARG_SOURCES)
    add_library(${name}_program OBJECT ${ARG_SOURCES})
    target_link_libraries(${name}_program PUBLIC boardsim::platform ${ARG_LIBS})
    boardsim_program_coverage(${name}_program)
    set(objects OBJECTS ${name}_program)
  endif()

  # The executable: the program as one image (its statics and heap put back
  # at every power-on), the launcher and its front ends, and the simulated
  # PC under them.
  add_executable(${name} ${BOARDSIM_PROGRAM_INFO})
  _boardsim_stamp(${name} "${ARG_DESCRIPTION}")
  boardsim_program_image(${name} ${objects} LIBS ${ARG_LIBS}
                         RUNTIME boardsim::sim DELETE boardsim::sim_program_delete)
  target_link_libraries(${name} PRIVATE boardsim::platform boardsim::launcher_main boardsim::sim)

  _boardsim_completion(${name})
endfunction()

# NAME.bash beside the executable: the completion, for this name.
function(_boardsim_completion name)
  file(READ ${BOARDSIM_COMPLETION} completion)
  string(REGEX REPLACE "\ncomplete -F _boardctl [^\n]*" "\ncomplete -F _boardctl ${name}"
         completion "${completion}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.bash "${completion}")
endfunction()

# Name, version and commit for --version, and the gdb script's entry.
function(_boardsim_stamp name about)
  set(version "${PROJECT_VERSION}")
  if(version STREQUAL "")
    set(version 0)
  endif()
  target_compile_definitions(${name} PRIVATE
    BOARDCTL_PROGRAM_NAME="${name}"
    BOARDCTL_PROGRAM_VERSION="${version}"
    BOARDSIM_PROGRAM_ABOUT="${about}"
    BOARDSIM_GDB_SCRIPT="${BOARDSIM_GDB_SCRIPT}")
  get_property(dir GLOBAL PROPERTY BOARDSIM_BUILD_ID_DIR)
  target_include_directories(${name} PRIVATE ${dir})
  add_dependencies(${name} boardsim_build_id)
endfunction()

# The commit for --version, looked up on every build (git is quick) and
# written only when it changed: one target for the whole build.
function(_boardsim_build_id_target)
  if(TARGET boardsim_build_id)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/boardsim_build_id)
  set_property(GLOBAL PROPERTY BOARDSIM_BUILD_ID_DIR ${dir})
  add_custom_target(boardsim_build_id
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${dir}/build_id.h
            -P ${BOARDSIM_BUILD_ID}
    BYPRODUCTS ${dir}/build_id.h
    COMMENT "")
endfunction()
