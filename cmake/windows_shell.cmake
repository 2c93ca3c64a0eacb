# The launcher's window on Windows: the Win32 + WebView2 side of src/shell, built against the
# WebView2 SDK that scripts/build-windows restored (VELMORAN_WEBVIEW2_SDK, the package's folder),
# and velmoran-launcher.exe with its icon, manifest and version, beside the SDK's loader DLL and
# licence.
set(VELMORAN_WEBVIEW2_SDK "" CACHE PATH "Folder of the restored Microsoft.Web.WebView2 package")
set(webview2_include ${VELMORAN_WEBVIEW2_SDK}/build/native/include)
set(webview2_loader ${VELMORAN_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
if(NOT EXISTS ${webview2_include}/WebView2.h OR NOT EXISTS ${webview2_loader})
  message(FATAL_ERROR "VELMORAN_WEBVIEW2_SDK (${VELMORAN_WEBVIEW2_SDK}) holds no WebView2 SDK: "
                      "run scripts/build-windows, which restores it, or configure with -DVELMORAN_SHELL=OFF")
endif()
# The runtime version the SDK was written against, as the SDK itself names it.
file(STRINGS ${webview2_include}/WebView2EnvironmentOptions.h target_line
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "L\"[0-9.]+\"" webview2_target_version "${target_line}")
if(NOT webview2_target_version)
  message(FATAL_ERROR "the WebView2 SDK in ${VELMORAN_WEBVIEW2_SDK} names no target runtime version")
endif()

# The SDK's header, used where it lies; a header of its own (SYSTEM) is not held to our warnings.
add_library(velmoran_webview2_sdk INTERFACE)
target_include_directories(velmoran_webview2_sdk SYSTEM INTERFACE ${CMAKE_SOURCE_DIR}/cmake/webview2_shim ${webview2_include})
target_compile_definitions(velmoran_webview2_sdk INTERFACE VELMORAN_WEBVIEW2_TARGET_VERSION=${webview2_target_version})
target_compile_options(velmoran_webview2_sdk INTERFACE -Wno-unknown-pragmas)

velmoran_module(velmoran_shell DIRS src/shell
  DEPS velmoran_web_assets velmoran_webview2_sdk ole32 shell32 shlwapi comctl32 dwmapi user32 gdi32 uuid)

# The application icon in six sizes, made from the page's own logo.
find_program(VELMORAN_CONVERT convert REQUIRED)
set(icon ${CMAKE_BINARY_DIR}/generated/velmoran-launcher.ico)
add_custom_command(OUTPUT ${icon}
  COMMAND ${VELMORAN_CONVERT} ${CMAKE_SOURCE_DIR}/web/img/logo.png -background none
          -define icon:auto-resize=128,64,48,32,24,16 ${icon}
  DEPENDS ${CMAKE_SOURCE_DIR}/web/img/logo.png
  COMMENT "Making the launcher's icon")
set(VELMORAN_FILE_VERSION ${PROJECT_VERSION}.0)
set(VELMORAN_ICON_FILE ${icon})
set(VELMORAN_MANIFEST_FILE ${CMAKE_BINARY_DIR}/generated/velmoran-launcher.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/main/launcher.manifest ${VELMORAN_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/main/launcher.rc.in ${CMAKE_BINARY_DIR}/generated/velmoran-launcher.rc @ONLY)
enable_language(RC)
add_custom_target(velmoran_launcher_icon DEPENDS ${icon})

add_executable(velmoran-launcher WIN32 src/main/main_win32.cpp ${CMAKE_BINARY_DIR}/generated/velmoran-launcher.rc)
add_dependencies(velmoran-launcher velmoran_launcher_icon)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/velmoran-launcher.rc PROPERTIES
  OBJECT_DEPENDS "${icon};${VELMORAN_MANIFEST_FILE}")
velmoran_layer_libraries(main main_layers)
target_link_libraries(velmoran-launcher PRIVATE ${main_layers})
# wWinMain is the entry.
target_link_options(velmoran-launcher PRIVATE -municode)
# The loader the program loads from its own folder, and the SDK's licence beside them.
add_custom_command(TARGET velmoran-launcher POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${webview2_loader} $<TARGET_FILE_DIR:velmoran-launcher>/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELMORAN_WEBVIEW2_SDK}/LICENSE.txt
          $<TARGET_FILE_DIR:velmoran-launcher>/WebView2-LICENSE.txt)
