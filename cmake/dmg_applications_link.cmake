# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) after the install into its staging folder and before the
# .dmg is made: puts a link to /Applications beside the bundle, so the window a user opens shows
# where to drag it.
file(GLOB_RECURSE bundle_plists LIST_DIRECTORIES false
    "${CPACK_TEMPORARY_DIRECTORY}/*.app/Contents/Info.plist")
foreach(plist IN LISTS bundle_plists)
    get_filename_component(contents "${plist}" DIRECTORY)
    get_filename_component(bundle "${contents}" DIRECTORY)
    get_filename_component(folder "${bundle}" DIRECTORY)
    # Only the top-level bundle, not any bundle nested in it.
    if(NOT folder MATCHES "\\.app/" AND NOT EXISTS "${folder}/Applications")
        file(CREATE_LINK /Applications "${folder}/Applications" SYMBOLIC)
    endif()
endforeach()
