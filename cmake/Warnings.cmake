# Strict warnings for our own targets; JUCE keeps its own flags.
add_library(thumpforge_warnings INTERFACE)
target_compile_options(thumpforge_warnings INTERFACE
    -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Werror=return-type -Wno-unknown-pragmas)
