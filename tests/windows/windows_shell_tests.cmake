# The Windows launcher's own tests: the shell's rules under wine, and the real
# velmoran-launcher.exe under wine on a virtual X server, with the tests' WebView2 runtime (a
# WebView2Loader.dll of our own, written from the SDK's header) in place of Microsoft's, and once
# with the SDK's real loader and no runtime at all.
velmoran_tests(test_shell DIR shell LIBS velmoran_shell)

set(runtime_dir ${CMAKE_CURRENT_SOURCE_DIR}/windows/webview2_runtime)
set(stubs ${CMAKE_CURRENT_BINARY_DIR}/generated/webview2_stubs.hpp)
set(stubbed_interfaces
  ICoreWebView2Environment ICoreWebView2Controller4 ICoreWebView2_4 ICoreWebView2Settings4
  ICoreWebView2NavigationStartingEventArgs ICoreWebView2WebMessageReceivedEventArgs
  ICoreWebView2NewWindowRequestedEventArgs ICoreWebView2PermissionRequestedEventArgs
  ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
  ICoreWebView2HttpResponseHeaders ICoreWebView2DownloadStartingEventArgs ICoreWebView2ScriptDialogOpeningEventArgs
  ICoreWebView2ProcessFailedEventArgs ICoreWebView2Deferral)
add_custom_command(OUTPUT ${stubs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${VELMORAN_NODE} ${runtime_dir}/generate_stubs.mjs ${webview2_include}/WebView2.h ${stubs} ${stubbed_interfaces}
  DEPENDS ${runtime_dir}/generate_stubs.mjs ${webview2_include}/WebView2.h
  COMMENT "Writing the test runtime's base classes from the WebView2 SDK's header")
add_library(velmoran-test-webview2-runtime SHARED ${runtime_dir}/runtime.cpp ${runtime_dir}/WebView2Loader.def ${stubs})
set_target_properties(velmoran-test-webview2-runtime PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webview2-test-runtime)
target_include_directories(velmoran-test-webview2-runtime PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(velmoran-test-webview2-runtime PRIVATE velmoran_webview2_sdk nlohmann_json::nlohmann_json
  ws2_32 ole32 user32 version)
target_link_options(velmoran-test-webview2-runtime PRIVATE -static -static-libgcc -static-libstdc++)

# A program that holds the single-instance name (with an object of another kind, or with one
# nobody may open), and one that stands in for the system's browser and writes down what it was
# asked to open.
add_executable(velmoran-name-holder windows/name_holder.cpp)
target_link_options(velmoran-name-holder PRIVATE -municode)
target_link_libraries(velmoran-name-holder PRIVATE advapi32)
add_executable(velmoran-link-recorder WIN32 windows/link_recorder.cpp)
target_link_options(velmoran-link-recorder PRIVATE -municode)

foreach(group IN ITEMS page bridge window instance dialogs runtime)
  add_test(NAME windows_shell_${group}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/with-display-prefix ${VELMORAN_WINE_PREFIX}
            ${CMAKE_SOURCE_DIR}/scripts/with-virtual-display 1920x1200
            ${VELMORAN_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/shell_test.mjs ${group} ${CMAKE_BINARY_DIR} ${VELMORAN_LINUX_BUILD_DIR})
  set_tests_properties(windows_shell_${group} PROPERTIES RESOURCE_LOCK game-processes
    ENVIRONMENT "VELMORAN_WINE=${VELMORAN_WINE};WINEDEBUG=-all")
endforeach()
