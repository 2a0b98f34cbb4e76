#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace gui
{
// The keyboard model every value control shares for typing a number. The entry opens only on
// purpose (a double-click, or Return on the focused control); while it is closed no key types
// anything, so the keyboard table's keys reach the view whatever control has the focus.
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

    TypedValueEntry();
    ~TypedValueEntry();

    // Opens an empty entry. A mouse press anywhere outside the owner then calls onClickAway
    // (which should close the entry without committing).
    void open (juce::Component& owner, std::function<void()> onClickAway);
    int keyPressed (const juce::KeyPress& key);
    void stop() noexcept;

    bool isActive() const noexcept { return active; }
    const juce::String& getText() const noexcept { return text; }

    // Return without modifiers on a focused control: what opens an entry.
    static bool isOpeningKey (const juce::KeyPress& key) noexcept;

private:
    class ClickAway;
    bool active = false;
    juce::String text;
    std::unique_ptr<ClickAway> clickAway;

    JUCE_DECLARE_NON_COPYABLE (TypedValueEntry)
};

// Typed text to a number: commas count as points, a "k" multiplies by 1000. Nothing unless the
// text holds a digit and the result is finite, so no typed text can write NaN or infinity.
std::optional<double> parseTypedNumber (const juce::String& text);

// Typed text to a frequency in hertz, held to the audible axis (20 Hz .. 20 kHz) so that a
// negative or zero entry never reaches a logarithm.
std::optional<double> parseTypedFrequencyHz (const juce::String& text);
} // namespace gui
