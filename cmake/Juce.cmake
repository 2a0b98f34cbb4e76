# JUCE from Debian's juce-modules-source, compiled once into a static library that
# the plug-in, the libraries and the tests all link.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(TF_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

add_library(thumpforge_juce STATIC)
target_link_libraries(thumpforge_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::TF_CODECS
        CURL::libcurl
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(thumpforge_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    PRIVATE
        JucePlugin_Name="THUMPFORGE-Beta"
        JucePlugin_Build_Standalone=1)

# Consumers see the module headers and their availability macros, but not the sources.
target_include_directories(thumpforge_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:thumpforge_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(thumpforge_juce INTERFACE
    $<FILTER:$<TARGET_PROPERTY:thumpforge_juce,COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_>)
