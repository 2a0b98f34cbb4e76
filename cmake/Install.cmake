# `cmake --install build` puts the plug-ins where Linux hosts look for them and the app on
# the user's PATH, stripped. Build first (`cmake --build build`); override a folder with
# -DTHUMPFORGE_VST3_DIR=... (or _LV2_DIR, _BIN_DIR) when configuring.
set(THUMPFORGE_VST3_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where cmake --install puts the VST3 bundle")
set(THUMPFORGE_LV2_DIR "$ENV{HOME}/.lv2" CACHE PATH "Where cmake --install puts the LV2 bundle")
set(THUMPFORGE_BIN_DIR "$ENV{HOME}/.local/bin" CACHE PATH "Where cmake --install puts the Standalone app")

set(THUMPFORGE_ARTEFACTS_DIR "${PROJECT_BINARY_DIR}/Thumpforge_artefacts/${CMAKE_BUILD_TYPE}")

install(DIRECTORY "${THUMPFORGE_ARTEFACTS_DIR}/VST3/THUMPFORGE-Beta.vst3"
        DESTINATION "${THUMPFORGE_VST3_DIR}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${THUMPFORGE_ARTEFACTS_DIR}/LV2/THUMPFORGE-Beta.lv2"
        DESTINATION "${THUMPFORGE_LV2_DIR}" USE_SOURCE_PERMISSIONS)
install(PROGRAMS "${THUMPFORGE_ARTEFACTS_DIR}/Standalone/THUMPFORGE-Beta"
        DESTINATION "${THUMPFORGE_BIN_DIR}")

# The build keeps its debug information; the installed copies drop it (about a tenth of the size).
install(CODE "
    set(strip \"${CMAKE_STRIP}\")
    foreach(binary
            \"\$ENV{DESTDIR}${THUMPFORGE_VST3_DIR}/THUMPFORGE-Beta.vst3/Contents/x86_64-linux/THUMPFORGE-Beta.so\"
            \"\$ENV{DESTDIR}${THUMPFORGE_LV2_DIR}/THUMPFORGE-Beta.lv2/libTHUMPFORGE-Beta.so\"
            \"\$ENV{DESTDIR}${THUMPFORGE_BIN_DIR}/THUMPFORGE-Beta\")
        if(EXISTS \"\${binary}\" AND strip)
            execute_process(COMMAND \"\${strip}\" --strip-unneeded \"\${binary}\" RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR \"strip failed on \${binary}\")
            endif()
            message(STATUS \"Stripped: \${binary}\")
        endif()
    endforeach()
")
