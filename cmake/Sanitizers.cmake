# Sanitizer builds on demand (scripts/check.sh): THUMPFORGE_SANITIZE=address (ASan with UBSan)
# or thread (TSan). By default everything is instrumented, JUCE included, so reports see whole
# call chains. THUMPFORGE_SANITIZE_JUCE=OFF instruments our own targets only and compiles JUCE as
# in the ordinary build (far quicker, from the compiler cache); ASan and UBSan still check
# every call our code makes, and ASan's interceptors still see JUCE's memory copies.
# Included after Warnings: our own targets are the ones that link thumpforge_warnings.
set(THUMPFORGE_SANITIZE "" CACHE STRING "Build with sanitizers: address, thread, or empty")
option(THUMPFORGE_SANITIZE_JUCE "Instrument JUCE too" ON)
if(THUMPFORGE_SANITIZE STREQUAL "address")
    set(tf_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(THUMPFORGE_SANITIZE STREQUAL "thread")
    set(tf_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT THUMPFORGE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "THUMPFORGE_SANITIZE must be address, thread or empty")
endif()
if(tf_sanitize_flags)
    if(THUMPFORGE_SANITIZE_JUCE)
        target_compile_options(thumpforge_juce PRIVATE ${tf_sanitize_flags})
        add_compile_options(${tf_sanitize_flags})
    else()
        target_compile_options(thumpforge_warnings INTERFACE ${tf_sanitize_flags})
    endif()
endif()
