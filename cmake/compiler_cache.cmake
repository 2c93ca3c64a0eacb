# Repeat builds: when ccache is installed, every compile goes through it (its cache lives in the
# user's cache folder, outside the tree), so a fresh build folder or a second clone compiles only
# what it has not seen. A launcher given on the command line (-DCMAKE_CXX_COMPILER_LAUNCHER=...)
# is kept; -DVELMORAN_CCACHE=OFF builds without ccache.
option(VELMORAN_CCACHE "Compile through ccache when it is installed" ON)
find_program(VELMORAN_CCACHE_PROGRAM ccache)
if(VELMORAN_CCACHE AND VELMORAN_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMORAN_CCACHE_PROGRAM})
endif()
