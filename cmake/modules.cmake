# The layer table: which folders of src/ each folder may use. The layers test checks the
# includes against it and velmoran_module links by it, so both read the same rows.
set(VELMORAN_LAYER_TABLE ${CMAKE_SOURCE_DIR}/tests/layers/allowed_includes.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORAN_LAYER_TABLE})

# velmoran_layer_libraries(folder out): the libraries of the folders that `folder` may use.
function(velmoran_layer_libraries folder out)
  file(STRINGS ${VELMORAN_LAYER_TABLE} rows REGEX "^${folder}:")
  list(LENGTH rows count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${VELMORAN_LAYER_TABLE} has ${count} rows for ${folder}, not one")
  endif()
  string(REGEX REPLACE "^${folder}:(.*)$" "\\1" below "${rows}")
  separate_arguments(below UNIX_COMMAND "${below}")
  set(libraries)
  foreach(layer IN LISTS below)
    list(APPEND libraries velmoran_${layer})
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

# velmoran_module(name DIRS dir... DEPS target...)
# Builds the .cpp files directly inside each folder into one static library. The library
# exports only its own folders' headers (through a per-library include root that links to
# them) and links the libraries of its folder's row in the layer table, plus DEPS (outside
# libraries), so an include of a layer that is not linked below it does not build.
# Folders that hold no source yet give an empty library, so a subsystem can grow file by file.
# A file "X_win32.cpp" is the Windows side of "X.cpp" beside it: a Windows build compiles it in
# place of "X.cpp", any other build leaves it out.
function(velmoran_module name)
  cmake_parse_arguments(M "" "" "DIRS;DEPS" ${ARGN})
  list(GET M_DIRS 0 first_dir)
  string(REGEX REPLACE "^src/([^/]+).*$" "\\1" folder ${first_dir})
  if(NOT name STREQUAL "velmoran_${folder}")
    message(FATAL_ERROR "the library of src/${folder} is velmoran_${folder}, not ${name}")
  endif()
  velmoran_layer_libraries(${folder} layers)
  list(APPEND M_DEPS ${layers})
  set(sources)
  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include_root})
  foreach(dir IN LISTS M_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    foreach(file IN LISTS found)
      string(REGEX REPLACE "_win32\\.cpp$" ".cpp" namesake "${file}")
      if(WIN32 AND NOT namesake STREQUAL file)
        list(REMOVE_ITEM found ${namesake})
      elseif(NOT WIN32 AND NOT namesake STREQUAL file)
        list(REMOVE_ITEM found ${file})
      endif()
    endforeach()
    list(APPEND sources ${found})
    # src/platform/linux belongs to src/platform: one link per top folder.
    string(REGEX REPLACE "^src/([^/]+).*$" "\\1" top ${dir})
    if(NOT EXISTS ${include_root}/${top})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${top} ${include_root}/${top} SYMBOLIC)
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# velmoran_portable_sources(out file...)
# The files of this system: "*_linux_test.cpp" and "*_windows_test.cpp" test one system's own
# side. A cross build also leaves out the files that drive programs through POSIX calls (the
# harness runner, the local service), include system headers or set POSIX environment variables
# (the XDG folders).
function(velmoran_portable_sources out)
  set(kept)
  foreach(file IN LISTS ARGN)
    if(WIN32 AND file MATCHES "_linux_test\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND file MATCHES "_windows_test\\.cpp$")
      continue()
    endif()
    if(CMAKE_CROSSCOMPILING)
      file(READ ${file} text)
      if(text MATCHES "#include <(unistd|fcntl|signal|spawn|poll)\\.h>|#include <sys/|invoke_runner\\.hpp|process_io\\.hpp|verification_support\\.hpp|setup_test_support\\.hpp|[^_]setenv\\(")
        continue()
      endif()
    endif()
    list(APPEND kept ${file})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# velmoran_tests(name DIR dir LIBS target... [LOCK resource] [OWN_PROCESSES]
#                [RUN_IN wrapper ARGS arg...])
# One GoogleTest program per test folder, registered with CTest. Programs that name the same
# LOCK never run their tests at the same time. OWN_PROCESSES runs each test where the process
# list holds only the processes the test starts (scripts/with-own-processes). With RUN_IN the
# whole program is one CTest test run through the wrapper (with ARGS), for tests that share an
# environment that is slow to set up; otherwise each test is its own CTest test. A cross build
# registers each program as one test, run through the emulator.
function(velmoran_tests name)
  cmake_parse_arguments(T "OWN_PROCESSES" "DIR;LOCK;RUN_IN" "LIBS;ARGS" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp)
  velmoran_portable_sources(found ${found})
  if(NOT found)
    return()
  endif()
  add_executable(${name} ${found})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmoran_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  set(lock_property)
  if(T_LOCK)
    set(lock_property RESOURCE_LOCK ${T_LOCK})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One CTest test per program: each start of a program under the emulator takes a while.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "VELMORAN_BUILD_DIR=${CMAKE_BINARY_DIR}" ${lock_property})
    return()
  endif()
  if(T_RUN_IN)
    add_test(NAME ${name} COMMAND ${T_RUN_IN} $<TARGET_FILE:${name}> ${T_ARGS})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "VELMORAN_BUILD_DIR=${CMAKE_BINARY_DIR}" ${lock_property})
    return()
  endif()
  if(T_OWN_PROCESSES)
    # GoogleTest's discovery and each test it adds start the program through the target's
    # launcher (TEST_LAUNCHER from CMake 3.29 on; before, the emulator, which it takes on a native
    # build too).
    set(own_processes ${CMAKE_SOURCE_DIR}/scripts/with-own-processes)
    set_target_properties(${name} PROPERTIES TEST_LAUNCHER ${own_processes} CROSSCOMPILING_EMULATOR ${own_processes})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELMORAN_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ${lock_property})
endfunction()
