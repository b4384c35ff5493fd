# The README's example is compiled from the README itself, so that it stays true: the first C++
# block of `readme` becomes the program `target`, linked to vek::vek.
function(vek_add_readme_example target readme)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
  file(READ ${readme} readme_text)
  string(REGEX MATCH "```cpp\n([^`]*)```" example_block "${readme_text}")
  file(CONFIGURE OUTPUT ${target}.cc CONTENT "${CMAKE_MATCH_1}" @ONLY)
  add_executable(${target} ${CMAKE_CURRENT_BINARY_DIR}/${target}.cc)
  target_link_libraries(${target} PRIVATE vek::vek)
endfunction()
