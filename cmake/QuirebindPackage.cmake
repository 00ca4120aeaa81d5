# The package `make package` builds from the install rules: a .deb on Linux, a drag-and-drop
# .dmg on macOS.
set(CPACK_PACKAGE_NAME quirebind)
set(CPACK_PACKAGE_VENDOR "The Quirebind developers")
set(QUIREBIND_PACKAGE_CONTACT "The Quirebind developers <packages@quirebind.org>"
    CACHE STRING "Maintainer named in the package")
set(CPACK_PACKAGE_CONTACT "${QUIREBIND_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Joins several Word documents into one master document")
# Lines of under 80 characters, as dpkg shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "The first document in the list is the master: its styles, headers, footers"
    "and page set-up frame the output, and the body of every later document"
    "follows in list order, with the pictures, notes, lists and styles it uses."
    "Quirebind is the window; quirebind-merge does the same merge for scripts.")
set(CPACK_STRIP_FILES ON)
# A .sha256 file beside the package, to publish with it.
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(APPLE)
    set(CPACK_GENERATOR DragNDrop)
    set(CPACK_PACKAGE_FILE_NAME "Quirebind-${PROJECT_VERSION}")
    set(CPACK_DMG_VOLUME_NAME "Quirebind")
    set(CPACK_DMG_FORMAT UDZO)
    # The usual drag target: a link to /Applications beside the bundle.
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/dmg_applications_link.cmake)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION text)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # dpkg-shlibdeps reads the programs' libraries and names the packages that hold them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt loads its platform plugin (xcb, wayland) at run time, so dpkg-shlibdeps cannot see it.
    if(QUIREBIND_BUILD_APP)
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
        set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
    endif()
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
