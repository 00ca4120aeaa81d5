# Signs the installed bundle for notarisation: every piece of code with the hardened runtime and
# a secure timestamp. Run at install time after the deploy step (cmake/QuirebindMacBundle.cmake),
# with QUIREBIND_BUNDLE and QUIREBIND_CODESIGN_IDENTITY set.
#
# A signature seals what is nested in it, so the order is inside out: the plug-ins and libraries,
# the frameworks, the command, and the bundle last. (codesign --deep would sign nested code
# without the options given here.)
if(NOT IS_DIRECTORY "${QUIREBIND_BUNDLE}")
    message(FATAL_ERROR "cannot sign '${QUIREBIND_BUNDLE}': no such bundle")
endif()
file(GLOB_RECURSE nested_libraries LIST_DIRECTORIES false
    "${QUIREBIND_BUNDLE}/Contents/PlugIns/*.dylib"
    "${QUIREBIND_BUNDLE}/Contents/Frameworks/*.dylib")
file(GLOB nested_frameworks LIST_DIRECTORIES true
    "${QUIREBIND_BUNDLE}/Contents/Frameworks/*.framework")
foreach(code IN LISTS nested_libraries nested_frameworks ITEMS
        "${QUIREBIND_BUNDLE}/Contents/MacOS/quirebind-merge" "${QUIREBIND_BUNDLE}")
    execute_process(
        COMMAND codesign --force --timestamp --options runtime
            --sign "${QUIREBIND_CODESIGN_IDENTITY}" "${code}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cannot sign '${code}': codesign failed (${result})")
    endif()
endforeach()
execute_process(COMMAND codesign --verify --deep --strict --verbose=2 "${QUIREBIND_BUNDLE}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the signature of '${QUIREBIND_BUNDLE}' does not verify (${result})")
endif()
