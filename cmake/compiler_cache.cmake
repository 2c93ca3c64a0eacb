# Repeat builds: when ccache is installed, every compile goes through it (its cache lives in the
# user's cache folder, outside the tree), so a fresh build folder or a second clone compiles only
# what it has not seen. A launcher given on the command line (-DCMAKE_CXX_COMPILER_LAUNCHER=...)
# is kept as it is, unless it is ccache itself; -DVELMORAN_CCACHE=OFF builds without it.
option(VELMORAN_CCACHE "Compile through ccache when it is installed" ON)
find_program(VELMORAN_CCACHE_PROGRAM ccache)
if(VELMORAN_CCACHE AND VELMORAN_CCACHE_PROGRAM)
  set(velmoran_launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
  if(velmoran_launcher STREQUAL "" OR velmoran_launcher MATCHES "(^|/)ccache$")
    # Precompiled headers are cached only with these sloppiness settings; they are given here so
    # that a machine without a ccache configuration of its own gets them too. The include-file
    # times are left out of the check: a fresh clone's files are all new.
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${VELMORAN_CCACHE_PROGRAM})
  endif()
endif()
