# The kit: what a program of one's own needs to run on the board, installed
# as the CMake package boardsim (find_package(boardsim)) in the component
# dev, which the .deb boardctl-dev holds. The platform/ headers are what the
# program sees; the libraries (static) are the simulated PC, the launcher
# and its front ends, and the event log's reader that the scenario runner
# uses. Their own headers stay in the tree: a program never includes them.
include(CMakePackageConfigHelpers)

set(kit_targets platform sim_hardware sim_runtime sim sim_program_delete program_coverage eventlog host_core journal trace vga_font
    terminal_ui web_panel scenario_runner explorer launcher launcher_main)
set(kit_libdir ${CMAKE_INSTALL_LIBDIR}/boardsim)
set(kit_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/boardsim)
set(BOARDSIM_DATA_DIR ${CMAKE_INSTALL_DATADIR}/boardsim)

foreach(target IN LISTS kit_targets)
  # The tree calls them by the names the package gives them.
  add_library(boardsim::${target} ALIAS ${target})
  # The tree's include folders are for the tree's build alone.
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    list(TRANSFORM dirs REPLACE "^(.+)$" "$<BUILD_INTERFACE:\\1>")
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${dirs}")
  endif()
endforeach()
target_include_directories(platform INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# For the program's stamp (program_info.cpp) alone.
target_include_directories(launcher INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/boardsim>)

install(TARGETS ${kit_targets} EXPORT boardsimTargets
        ARCHIVE DESTINATION ${kit_libdir} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/launcher/include/launcher/program_info.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/boardsim/launcher COMPONENT dev)
install(EXPORT boardsimTargets NAMESPACE boardsim:: DESTINATION ${kit_cmakedir} COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/boardsimConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/boardsimConfig.cmake
  INSTALL_DESTINATION ${kit_cmakedir}
  PATH_VARS BOARDSIM_DATA_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/boardsimConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/boardsimConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/boardsimConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/BoardsimProgram.cmake
              ${PROJECT_SOURCE_DIR}/cmake/ProgramImage.cmake
              ${PROJECT_SOURCE_DIR}/cmake/ProgramImageLink.cmake
              ${PROJECT_SOURCE_DIR}/cmake/program_image.ld
              ${BOARDSIM_BUILD_ID}
              ${BOARDSIM_PROGRAM_INFO}
        DESTINATION ${kit_cmakedir} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/tools/gdb/boardctl_gdb.py DESTINATION ${BOARDSIM_DATA_DIR}/gdb COMPONENT dev)
install(FILES completion/boardctl DESTINATION ${BOARDSIM_DATA_DIR} RENAME completion.bash COMPONENT dev)
install(FILES copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/boardctl-dev COMPONENT dev)
install(FILES lintian/boardctl-dev DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT dev)
