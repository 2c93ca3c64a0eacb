# The installer, its uninstaller and the self-update that runs it, under wine: each case of
# installer.mjs in a wine prefix made for it alone, on a virtual X server of its own.

# The same launcher under the next version: the release the tests update to.
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(next_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
get_target_property(launcher_sources velmoran-launcher SOURCES)
get_target_property(launcher_libraries velmoran-launcher LINK_LIBRARIES)
get_target_property(launcher_options velmoran-launcher LINK_OPTIONS)
list(TRANSFORM launcher_sources PREPEND ${CMAKE_SOURCE_DIR}/ REGEX "^src/")
add_executable(velmoran-launcher-next WIN32 ${launcher_sources} ${CMAKE_CURRENT_SOURCE_DIR}/windows/next_version.cpp)
target_compile_definitions(velmoran-launcher-next PRIVATE VELMORAN_NEXT_VERSION="${next_version}")
target_link_libraries(velmoran-launcher-next PRIVATE ${launcher_libraries})
target_link_options(velmoran-launcher-next PRIVATE ${launcher_options})
add_dependencies(velmoran-launcher-next velmoran_launcher_icon)
set(next_setup ${CMAKE_CURRENT_BINARY_DIR}/installer-next/VelmoranLauncher-${next_version}-setup.exe)
velmoran_installer(NAME next OUTPUT ${next_setup} VERSION ${next_version}
  PROGRAM $<TARGET_FILE:velmoran-launcher-next> FILES ${VELMORAN_INSTALLER_FILES}
  DEPENDS velmoran-launcher-next)

add_executable(velmoran-installer-helper ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer_helper.cpp)
target_link_options(velmoran-installer-helper PRIVATE -municode)
target_link_libraries(velmoran-installer-helper PRIVATE user32 gdi32)

set(config ${CMAKE_CURRENT_BINARY_DIR}/installer-tests.json)
file(GENERATE OUTPUT ${config} CONTENT "{
  \"release\": {\"setup\": \"${VELMORAN_SETUP}\", \"payload\": \"${CMAKE_BINARY_DIR}/installer/release/payload\", \"version\": \"${PROJECT_VERSION}\"},
  \"next\": {\"setup\": \"${next_setup}\", \"payload\": \"${CMAKE_CURRENT_BINARY_DIR}/next/payload\", \"version\": \"${next_version}\"},
  \"helper\": \"$<TARGET_FILE:velmoran-installer-helper>\",
  \"invoke\": \"$<TARGET_FILE:velmoran-invoke>\",
  \"service\": \"${VELMORAN_LINUX_BUILD_DIR}/tools/velmoran-test-service\",
  \"runtime\": \"$<TARGET_FILE:velmoran-test-webview2-runtime>\",
  \"prefix\": \"${CMAKE_CURRENT_BINARY_DIR}/installer-prefix\",
  \"scratch\": \"${CMAKE_CURRENT_BINARY_DIR}/installer-cases\"
}
")
# The fresh prefix that each case starts from a copy of.
add_test(NAME windows_installer_prefix
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix ${CMAKE_CURRENT_BINARY_DIR}/installer-prefix)
set_tests_properties(windows_installer_prefix PROPERTIES FIXTURES_SETUP installer_prefix)
foreach(case IN ITEMS silent_install silent_uninstall install_over_existing folder_in_use failure_rolls_back
                      killed_midway interactive_install outside_installation self_update wrong_signature
                      others_files copied_uninstaller folder_not_usable rollback_fails uninstall_while_running
                      passive_while_running installation_without_list other_version)
  add_test(NAME windows_installer_${case}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-virtual-display ${VELMORAN_NODE}
            ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer.mjs ${case} ${config})
  set_tests_properties(windows_installer_${case} PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED installer_prefix ENVIRONMENT "VELMORAN_WINE=${VELMORAN_WINE}")
endforeach()
