# Installed programs and the Python module find libquirebind in a folder of its own
# (lib/<multiarch>/quirebind), relative to where they are ($ORIGIN), so that an install under any
# prefix runs as it is and the Debian packages hold it as a private library (which ldconfig is
# not to list).
set(QUIREBIND_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR MATCHES "/${CMAKE_LIBRARY_ARCHITECTURE}$")
    string(APPEND QUIREBIND_PRIVATE_LIBDIR /${CMAKE_LIBRARY_ARCHITECTURE})
endif()
string(APPEND QUIREBIND_PRIVATE_LIBDIR /quirebind)

# `target`, installed in `dir` (relative to the prefix), looks for libraries there.
function(quirebind_relative_rpath target dir)
    if(APPLE)
        set(origin @loader_path)
    else()
        set(origin $ORIGIN)
    endif()
    file(RELATIVE_PATH up /prefix/${dir} /prefix/${QUIREBIND_PRIVATE_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${origin}/${up}")
endfunction()
