# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) after the install into its staging folder and before the
# .dmg is made: puts a link to /Applications beside the bundle, so the window a user opens shows
# where to drag it. CPack names the staging folder in CPACK_TEMPORARY_DIRECTORY (older versions
# also, or only, in CPACK_TEMPORARY_INSTALL_DIRECTORY).
set(staging "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT staging)
    set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(GLOB_RECURSE bundle_plists LIST_DIRECTORIES false "${staging}/*.app/Contents/Info.plist")
set(linked FALSE)
foreach(plist IN LISTS bundle_plists)
    get_filename_component(contents "${plist}" DIRECTORY)
    get_filename_component(bundle "${contents}" DIRECTORY)
    get_filename_component(folder "${bundle}" DIRECTORY)
    # Only the top-level bundle, not any bundle nested in it.
    if(NOT folder MATCHES "\\.app/")
        if(NOT EXISTS "${folder}/Applications")
            file(CREATE_LINK /Applications "${folder}/Applications" SYMBOLIC)
        endif()
        set(linked TRUE)
    endif()
endforeach()
if(NOT linked)
    message(WARNING "no app bundle in the staging folder '${staging}': the .dmg has no Applications link")
endif()
