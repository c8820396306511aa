# The modem-line rig's preload library (modem_lines_preload.cpp), for the
# tests and the benchmarks; built into rig/ of the build tree, never installed.
# It goes into programs that are not this build's (a getty), so it is built
# without the sanitizers even in a sanitized build: their runtime would have
# to come first in every program it is loaded into.
if(NOT TARGET zembo_modem_lines)
  add_library(zembo_modem_lines MODULE ${CMAKE_CURRENT_LIST_DIR}/modem_lines_preload.cpp)
  target_link_libraries(zembo_modem_lines PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(zembo_modem_lines PRIVATE -fno-sanitize=all)
  target_link_options(zembo_modem_lines PRIVATE -fno-sanitize=all)
  set_target_properties(zembo_modem_lines PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/rig)
endif()
