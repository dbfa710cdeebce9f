# Writes OUT, a header naming the commit the source tree in SOURCE_DIR is at
# (git describe), or nothing outside a git checkout. The file is rewritten
# only when that changes, so that a build with nothing new links nothing.
execute_process(
  COMMAND git describe --always --dirty --tags
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE failed)
if(failed)
  set(commit "")
endif()
file(WRITE ${OUT}.new "#define BOARDCTL_BUILD_COMMIT \"${commit}\"\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
