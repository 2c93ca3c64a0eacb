# Cross build for 64-bit Windows 10 and later with Debian's mingw-w64 compiler.
# The posix thread model: the win32 one has no std::mutex or std::thread.
# VELMORAN_WINDOWS_DEPS names the folder where scripts/build-windows installed (in prefix/) the libraries
# (OpenSSL, libcurl, GoogleTest, ICU) built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORAN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORAN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORAN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORAN_MINGW_TRIPLET}-windres)

if(NOT VELMORAN_WINDOWS_DEPS AND DEFINED ENV{VELMORAN_WINDOWS_DEPS})
  set(VELMORAN_WINDOWS_DEPS $ENV{VELMORAN_WINDOWS_DEPS})
endif()
# Try-compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORAN_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORAN_MINGW_TRIPLET} ${VELMORAN_WINDOWS_DEPS}/prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs, the wide-character forms of every Win32 call, and no min/max macros.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -DNOMINMAX")
# One self-contained program: the compiler's runtime and the thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Static libraries found by the Find modules.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Cross-built programs (the tests) run under wine, quietly, in a wine prefix of their own in the
# user's cache folder (WINEPREFIX names another), which scripts/build-windows sets up once.
find_program(VELMORAN_WINE NAMES wine wine64 REQUIRED)
if(NOT "$ENV{WINEPREFIX}" STREQUAL "")
  set(VELMORAN_WINE_PREFIX $ENV{WINEPREFIX})
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(VELMORAN_WINE_PREFIX $ENV{XDG_CACHE_HOME}/velmoran-wine)
else()
  set(VELMORAN_WINE_PREFIX $ENV{HOME}/.cache/velmoran-wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${VELMORAN_WINE_PREFIX} ${VELMORAN_WINE})
