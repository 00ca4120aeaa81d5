# macOS: the window as one bundle, quirebind.app, that runs on a Mac without Homebrew. The
# install copies the bundle, puts quirebind-merge in it beside the window, then Qt's deploy tool
# (macdeployqt) copies into it the Qt frameworks, the Qt plug-ins and the other non-system
# libraries both programs link (libzip, ICU, libxml2, yaml-cpp from Homebrew), and points the programs at
# those copies. With CODESIGN_IDENTITY set, the finished bundle is signed for notarisation.
# Included from packaging/CMakeLists.txt.
set(CODESIGN_IDENTITY "" CACHE STRING
    "Signing identity for the macOS bundle, e.g. 'Developer ID Application: Name (TEAMID)'; empty leaves it unsigned")

if(NOT QUIREBIND_BUILD_APP)
    # Without the bundle there is nothing to deploy the libraries into: the command alone links
    # the libraries where they lie, so it runs only where they are installed.
    install(TARGETS quirebind-merge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/quirebind-merge.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    return()
endif()

# The oldest macOS the bundle claims: the deployment target when one is set, else the build
# machine's version, since Homebrew builds its libraries (and so the frameworks copied into the
# bundle) for the macOS it runs on.
if(CMAKE_OSX_DEPLOYMENT_TARGET)
    set(QUIREBIND_MACOS_MINIMUM ${CMAKE_OSX_DEPLOYMENT_TARGET})
else()
    execute_process(COMMAND sw_vers -productVersion OUTPUT_VARIABLE host_macos
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX MATCH "^[0-9]+" host_major "${host_macos}")
    if(NOT host_major)
        message(FATAL_ERROR "cannot tell the macOS version (sw_vers -productVersion gave '${host_macos}'); set CMAKE_OSX_DEPLOYMENT_TARGET")
    endif()
    set(QUIREBIND_MACOS_MINIMUM "${host_major}.0")
endif()

set(bundle_icon ${PROJECT_SOURCE_DIR}/packaging/icons/org.quirebind.Quirebind.icns)
configure_file(${PROJECT_SOURCE_DIR}/packaging/Info.plist.in
    ${CMAKE_CURRENT_BINARY_DIR}/Info.plist.in @ONLY)
string(TIMESTAMP build_year "%Y" UTC)
set_target_properties(quirebind PROPERTIES
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_BINARY_DIR}/Info.plist.in
    MACOSX_BUNDLE_ICON_FILE org.quirebind.Quirebind.icns
    MACOSX_BUNDLE_COPYRIGHT "Copyright © ${build_year} The Quirebind developers")
target_sources(quirebind PRIVATE ${bundle_icon})
set_source_files_properties(${bundle_icon} TARGET_DIRECTORY quirebind
    PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

set(bundle_name quirebind.app)
install(TARGETS quirebind BUNDLE DESTINATION .)
install(TARGETS quirebind-merge RUNTIME DESTINATION quirebind.app/Contents/MacOS)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quirebind-merge.1
    DESTINATION quirebind.app/Contents/Resources/man/man1)

# The deploy script. qt_generate_deploy_app_script takes the deploy tool's options from Qt 6.7
# on; the tool needs -executable= to treat the command as well as the window. Before 6.7 (it
# exists from 6.3, in Qt6Core), the same call the generated script makes is written here with
# the command added, through the support file Qt6Core provides for deploy scripts.
set(cli_in_bundle quirebind.app/Contents/MacOS/quirebind-merge)
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.7)
    qt_generate_deploy_app_script(TARGET quirebind OUTPUT_SCRIPT deploy_script
        DEPLOY_TOOL_OPTIONS "-executable=${cli_in_bundle}")
elseif(Qt6_VERSION VERSION_GREATER_EQUAL 6.3 AND QT_DEPLOY_SUPPORT)
    set(deploy_script ${CMAKE_CURRENT_BINARY_DIR}/deploy_quirebind.cmake)
    file(GENERATE OUTPUT ${deploy_script} CONTENT "include(\"${QT_DEPLOY_SUPPORT}\")
qt6_deploy_runtime_dependencies(
    EXECUTABLE \"${bundle_name}\"
    ADDITIONAL_EXECUTABLES \"${cli_in_bundle}\")
")
else()
    message(FATAL_ERROR "The macOS bundle needs Qt's deploy support (Qt 6.3 or later); Qt ${Qt6_VERSION} has none")
endif()
install(SCRIPT ${deploy_script})

if(CODESIGN_IDENTITY)
    install(CODE "set(QUIREBIND_CODESIGN_IDENTITY \"${CODESIGN_IDENTITY}\")
set(QUIREBIND_BUNDLE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/quirebind.app\")
include(\"${PROJECT_SOURCE_DIR}/cmake/sign_bundle.cmake\")")
endif()
