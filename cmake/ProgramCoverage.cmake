# Edge coverage of the programs' own code, for the explorer's guided runs:
# GCC's -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc at every
# edge, and program_coverage counts them in a map the explorer reads. Only
# the programs (boardctl/, boardctl4/, tasking/, board/, eventlog/) are
# instrumented; the simulator, the kernel and the front ends are not.
option(BOARDCTL_PROGRAM_COVERAGE "Instrument the programs' code for the explorer's guided runs" ON)

# boardsim_program_coverage() is in BoardsimProgram.cmake, for the kit's
# programs too.
add_library(program_coverage STATIC ${CMAKE_CURRENT_LIST_DIR}/../explore/coverage/program_coverage.cpp)
target_include_directories(program_coverage PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../explore/coverage/include)

# Sanitizer builds bring their own coverage runtime: the programs stay plain.
if(BOARDCTL_PROGRAM_COVERAGE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT BOARDCTL_SANITIZE)
  set(BOARDSIM_PROGRAM_COVERAGE_ON ON)
else()
  set(BOARDSIM_PROGRAM_COVERAGE_ON OFF)
endif()
