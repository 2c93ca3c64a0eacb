# velmoran_embed_web(target dir)
# Turns every file under dir into a byte array with its path, so the shell serves the page
# from the program itself and nothing is read from disk at run time.
function(velmoran_embed_web target dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
  list(FILTER files EXCLUDE REGEX "/node_modules/|/tests?/|\\.md$")
  set(out ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding page files")
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PRIVATE velmoran_app)
endfunction()
