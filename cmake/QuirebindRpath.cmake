# Installed programs and the Python module find libquirebind relative to where they are, so that
# an install under any prefix runs as it is. Installed under /usr (the Debian package), where the
# dynamic loader looks anyway, they carry no search path: Debian's policy allows none there.

# `target`, installed in `dir` (relative to the prefix), looks for libraries in the libdir.
function(quirebind_relative_rpath target dir)
    if(APPLE)
        set(origin @loader_path)
    else()
        set(origin $ORIGIN)
    endif()
    file(RELATIVE_PATH up /prefix/${dir} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${origin}/${up}")
    set_property(GLOBAL APPEND PROPERTY QUIREBIND_RPATH_FILES
        "${dir}/$<TARGET_FILE_NAME:${target}>")
endfunction()

# After every install rule: under /usr, the search paths come out again. Once per component that
# holds such a file (a component's install runs only its own rules).
function(quirebind_drop_system_rpaths)
    get_property(files GLOBAL PROPERTY QUIREBIND_RPATH_FILES)
    foreach(component ${ARGN})
        install(CODE "
            if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
                foreach(file ${files})
                    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
                    if(EXISTS \"\${path}\" AND NOT IS_SYMLINK \"\${path}\")
                        file(RPATH_REMOVE FILE \"\${path}\")
                    endif()
                endforeach()
            endif()" COMPONENT ${component})
    endforeach()
endfunction()
