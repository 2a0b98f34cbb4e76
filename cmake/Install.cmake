# `cmake --install build` puts the plug-ins where Linux hosts look for them and the app on
# the user's PATH, stripped. Build first (`cmake --build build`); override a folder with
# -DTHUMPFORGE_VST3_DIR=... (or _LV2_DIR, _BIN_DIR) when configuring.
set(THUMPFORGE_VST3_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where cmake --install puts the VST3 bundle")
set(THUMPFORGE_LV2_DIR "$ENV{HOME}/.lv2" CACHE PATH "Where cmake --install puts the LV2 bundle")
set(THUMPFORGE_BIN_DIR "$ENV{HOME}/.local/bin" CACHE PATH "Where cmake --install puts the Standalone app")
set(THUMPFORGE_SYSTEMD_USER_DIR "$ENV{HOME}/.config/systemd/user" CACHE PATH
    "Where cmake --install puts the local service's systemd user unit")

set(THUMPFORGE_ARTEFACTS_DIR "${PROJECT_BINARY_DIR}/Thumpforge_artefacts/${CMAKE_BUILD_TYPE}")

install(DIRECTORY "${THUMPFORGE_ARTEFACTS_DIR}/VST3/THUMPFORGE-Beta.vst3"
        DESTINATION "${THUMPFORGE_VST3_DIR}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${THUMPFORGE_ARTEFACTS_DIR}/LV2/THUMPFORGE-Beta.lv2"
        DESTINATION "${THUMPFORGE_LV2_DIR}" USE_SOURCE_PERMISSIONS)
install(PROGRAMS "${THUMPFORGE_ARTEFACTS_DIR}/Standalone/THUMPFORGE-Beta"
        DESTINATION "${THUMPFORGE_BIN_DIR}")

# The local generation service beside the app, with a per-user systemd unit. The plug-in
# starts the binary itself where no user session manager runs it; it knows the path, written
# relative to the home folder when it lies inside it, so that each user finds their own.
set(THUMPFORGE_SERVICE_EXEC "${THUMPFORGE_BIN_DIR}/thumpforge-service")
string(FIND "${THUMPFORGE_SERVICE_EXEC}" "$ENV{HOME}/" home_at)
if(home_at EQUAL 0 AND NOT "$ENV{HOME}" STREQUAL "")
    string(LENGTH "$ENV{HOME}/" home_length)
    string(SUBSTRING "${THUMPFORGE_SERVICE_EXEC}" ${home_length} -1 service_in_home)
    set(THUMPFORGE_SERVICE_INSTALL_PATH "~/${service_in_home}")
else()
    set(THUMPFORGE_SERVICE_INSTALL_PATH "${THUMPFORGE_SERVICE_EXEC}")
endif()
set_property(SOURCE "${PROJECT_SOURCE_DIR}/api/service_launcher.cpp" TARGET_DIRECTORY thumpforge_api
             APPEND PROPERTY COMPILE_DEFINITIONS "THUMPFORGE_SERVICE_INSTALL_PATH=\"${THUMPFORGE_SERVICE_INSTALL_PATH}\"")
if(TARGET thumpforge-service)
    # A running service keeps its old file: the new one takes its name rather than its bytes.
    install(CODE "file(REMOVE \"\$ENV{DESTDIR}${THUMPFORGE_SERVICE_EXEC}\")")
    install(TARGETS thumpforge-service RUNTIME DESTINATION "${THUMPFORGE_BIN_DIR}")
    configure_file("${PROJECT_SOURCE_DIR}/service/thumpforge-service.service.in"
                   "${PROJECT_BINARY_DIR}/thumpforge-service.service" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/thumpforge-service.service" DESTINATION "${THUMPFORGE_SYSTEMD_USER_DIR}")
endif()

# The build keeps its debug information; the installed copies drop it (about a tenth of the size).
install(CODE "
    set(strip \"${CMAKE_STRIP}\")
    foreach(binary
            \"\$ENV{DESTDIR}${THUMPFORGE_VST3_DIR}/THUMPFORGE-Beta.vst3/Contents/x86_64-linux/THUMPFORGE-Beta.so\"
            \"\$ENV{DESTDIR}${THUMPFORGE_LV2_DIR}/THUMPFORGE-Beta.lv2/libTHUMPFORGE-Beta.so\"
            \"\$ENV{DESTDIR}${THUMPFORGE_BIN_DIR}/THUMPFORGE-Beta\"
            \"\$ENV{DESTDIR}${THUMPFORGE_BIN_DIR}/thumpforge-service\")
        if(EXISTS \"\${binary}\" AND strip)
            execute_process(COMMAND \"\${strip}\" --strip-unneeded \"\${binary}\" RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR \"strip failed on \${binary}\")
            endif()
            message(STATUS \"Stripped: \${binary}\")
        endif()
    endforeach()
")

if(TARGET thumpforge-service)
    # Enabled and (re)started, once stripped, where a user session manager runs (not into a staging root).
    install(CODE "
        find_program(systemctl systemctl)
        if(systemctl AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
            execute_process(COMMAND \"\${systemctl}\" --user show-environment
                            RESULT_VARIABLE no_session OUTPUT_QUIET ERROR_QUIET)
            if(NOT no_session)
                execute_process(COMMAND \"\${systemctl}\" --user daemon-reload)
                execute_process(COMMAND \"\${systemctl}\" --user enable thumpforge-service.service
                                RESULT_VARIABLE failed)
                if(NOT failed)
                    execute_process(COMMAND \"\${systemctl}\" --user restart thumpforge-service.service
                                    RESULT_VARIABLE failed)
                endif()
                if(failed)
                    message(WARNING \"systemctl --user could not start thumpforge-service; the plug-in starts it when needed\")
                else()
                    message(STATUS \"Started: thumpforge-service (systemd user unit)\")
                endif()
            else()
                message(STATUS \"No user session manager: the plug-in starts thumpforge-service when needed\")
            endif()
        endif()
    ")
endif()
