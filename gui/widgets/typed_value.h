#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace gui
{
// The keyboard model every value control shares for typing a number.
class TypedValueEntry
{
public:
    enum Result
    {
        notHandled = 0,
        handled = 1,
        commit = 2,
        cancel = 3
    };

    static constexpr int kMaxCharacters = 7;

    int keyPressed (const juce::KeyPress& key);
    void stop() noexcept
    {
        active = false;
        text.clear();
    }

    bool isActive() const noexcept { return active; }
    const juce::String& getText() const noexcept { return text; }

private:
    bool active = false;
    juce::String text;
};

// Typed text to a number: commas count as points, a "k" multiplies by 1000. Nothing unless the
// text holds a digit and the result is finite, so no typed text can write NaN or infinity.
std::optional<double> parseTypedNumber (const juce::String& text);

// Typed text to a frequency in hertz, held to the audible axis (20 Hz .. 20 kHz) so that a
// negative or zero entry never reaches a logarithm.
std::optional<double> parseTypedFrequencyHz (const juce::String& text);
} // namespace gui
