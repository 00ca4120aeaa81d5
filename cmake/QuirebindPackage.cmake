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

    # One package per component: the programs with their library (quirebind), and the Python
    # module (python3-quirebind). What building against the library needs (headers,
    # quirebind.pc, the CMake package) comes with `cmake --install` only.
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL quirebind)
    set(CPACK_DEBIAN_QUIREBIND_PACKAGE_NAME quirebind)
    set(CPACK_COMPONENT_QUIREBIND_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
    # libquirebind is the programs' private library: dpkg-shlibdeps finds it in the package.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        ${PROJECT_BINARY_DIR}/lib)
    if(QUIREBIND_BUILD_PYTHON)
        list(APPEND CPACK_COMPONENTS_ALL python)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quirebind)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
        # Built from the same source as quirebind, whose changelog it carries.
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SOURCE quirebind)
        string(JOIN "\n" CPACK_COMPONENT_PYTHON_DESCRIPTION
            "This package holds the Python 3 module quirebind, which merges .docx"
            "documents given as paths, bytes or dictionaries of per-document settings"
            "(start, kept sections, page numbers, slots), and recipes, as"
            "quirebind-merge does, into a file or into bytes.")
        # The module is built for this interpreter's ABI (its extension suffix says which).
        execute_process(COMMAND ${Python_EXECUTABLE} -c
            "import sys; print(f'{sys.version_info[0]}.{sys.version_info[1]}')"
            OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(REGEX MATCH "^[0-9]+" python_major "${python_version}")
        string(REGEX REPLACE "^[0-9]+\\." "" python_minor "${python_version}")
        math(EXPR python_next "${python_minor} + 1")
        # dpkg-shlibdeps cannot tell which package holds a library built beside the module, so
        # the libraries it links are named here: libquirebind through quirebind (which brings
        # what that links), the C and C++ runtime directly.
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
            "quirebind (= ${PROJECT_VERSION}), python3 (>= ${python_version}), python3 (<< ${python_major}.${python_next}), libc6, libstdc++6, libgcc-s1")
    endif()
endif()

include(CPack)
