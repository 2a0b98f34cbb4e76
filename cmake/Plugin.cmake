set(THUMPFORGE_LV2_URI "https://thumpforge.app/plugins/thumpforge-beta")

juce_add_plugin(Thumpforge
    PRODUCT_NAME "THUMPFORGE-Beta"
    COMPANY_NAME "Thumpforge"
    COMPANY_EMAIL "mailto:dev@thumpforge.app"
    COMPANY_WEBSITE "https://thumpforge.app"
    BUNDLE_ID "app.thumpforge.beta"
    PLUGIN_MANUFACTURER_CODE Thmp
    PLUGIN_CODE TfB1
    FORMATS Standalone VST3 LV2
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    NEEDS_CURL TRUE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Instrument Drum
    LV2URI "${THUMPFORGE_LV2_URI}")

target_sources(Thumpforge PRIVATE processor/plugin_entry.cpp)
target_compile_definitions(Thumpforge PUBLIC
    JucePlugin_LV2URI="${THUMPFORGE_LV2_URI}"
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0)
target_link_libraries(Thumpforge PRIVATE thumpforge_plugin_code thumpforge_warnings)

# JUCE's plug-in message thread for Linux polls its queue every millisecond; the LV2 wrapper
# finds our copy first, which waits for events instead (see the header's note).
target_include_directories(Thumpforge_LV2 BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/processor/juce_overrides)

# With JUCE instrumented, two of JUCE's own constructs are left out of UBSan (our code is not):
# its FLAC reader shifts negative samples left, and its LV2 wrapper reads events where a host
# put them, which jalv aligns to 4 bytes instead of 8. Neither matters on the compilers and
# processors we build for, and a report in either stops the whole test.
if(THUMPFORGE_SANITIZE STREQUAL "address" AND THUMPFORGE_SANITIZE_JUCE)
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
        TARGET_DIRECTORY thumpforge_juce PROPERTIES COMPILE_OPTIONS "-fno-sanitize=shift-base")
    target_compile_options(Thumpforge_LV2 PRIVATE -fno-sanitize=alignment)
endif()
