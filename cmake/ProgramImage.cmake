# boardsim_program_image(target [OBJECTS objlib] [LIBS lib...] [RUNTIME lib...] [DELETE lib])
#
# Links a program's own code (the object library OBJECTS, and every static library LIBS brings,
# transitively, but for the platform's RUNTIME, by default `sim`) into one
# relocatable object for target, in which the program's writable statics
# are one range: the runtime puts them back at every power-on, so that each
# board of a process (a scenario file of several, an explored run, a
# review's replay, a take-over) starts its program as a fresh process
# would. What the program's code allocates comes from a heap of its own
# that the same power-on empties (DELETE, by default `sim_program_delete`,
# is the process's delete that knows it). The build refuses a program with thread_local statics, or statics
# that need code to be made or ended, which a copy could not put back.

# The static libraries reachable from the given ones, in link order.
function(_boardsim_static_libraries out)
  set(found "")
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${lib})
    elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(boardsim_program_image target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DELETE;OBJECTS" "LIBS;RUNTIME")
  if(NOT ARG_RUNTIME)
    set(ARG_RUNTIME sim)
  endif()
  if(NOT ARG_DELETE)
    set(ARG_DELETE sim_program_delete)
  endif()
  set(objects "")
  set(object_target "")
  if(ARG_OBJECTS)
    set(object_target ${ARG_OBJECTS})
    set(objects $<TARGET_OBJECTS:${object_target}>)
  endif()
  _boardsim_static_libraries(program_libs ${ARG_LIBS})
  _boardsim_static_libraries(runtime_libs ${ARG_RUNTIME})
  if(runtime_libs)
    list(REMOVE_ITEM program_libs ${runtime_libs})
  endif()
  set(archives "")
  foreach(lib ${program_libs})
    list(APPEND archives $<TARGET_LINKER_FILE:${lib}>)
  endforeach()
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${target}_program_image.o)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_custom_command(OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
            -DSCRIPT=${dir}/program_image.ld -DPROGRAM=${target} -DOUT=${image}
            "-DOBJECTS=$<JOIN:${objects},|>" "-DARCHIVES=$<JOIN:${archives},|>"
            -P ${dir}/ProgramImageLink.cmake
    DEPENDS ${object_target} ${objects} ${program_libs} ${dir}/program_image.ld ${dir}/ProgramImageLink.cmake
    COMMENT "Linking the program image of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${image})
  set_source_files_properties(${image} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  # Whole, so that its delete is the process's, wherever the link meets it.
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_DELETE}>")
endfunction()
