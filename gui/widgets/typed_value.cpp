#include "gui/widgets/typed_value.h"

#include <cmath>

namespace gui
{
int TypedValueEntry::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (active)
    {
        if (code == juce::KeyPress::returnKey)
            return commit;
        if (code == juce::KeyPress::escapeKey)
            return cancel;
        if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey)
        {
            text = text.dropLastCharacters (1);
            return handled;
        }
    }

    // Shortcuts with a command modifier (undo, redo) are never typed characters.
    if (key.getModifiers().isCommandDown() || key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown())
        return notHandled;

    const juce::juce_wchar c = key.getTextCharacter();
    const bool startsEntry = juce::CharacterFunctions::isDigit (c) || c == '+' || c == ',' || c == '-' || c == '.';
    const bool isK = (c == 'k' || c == 'K');
    if (! startsEntry && ! (isK && active))
        return notHandled;

    if (! active)
    {
        active = true;
        text.clear();
    }
    if (text.length() >= kMaxCharacters)
        return handled;
    text += juce::String::charToString (c == ',' ? juce::juce_wchar ('.') : c);
    return handled;
}

std::optional<double> parseTypedNumber (const juce::String& raw)
{
    const auto text = raw.trim().replaceCharacter (',', '.');
    if (! text.containsAnyOf ("0123456789"))
        return std::nullopt;
    const bool kilo = text.containsIgnoreCase ("k");
    double value = text.retainCharacters ("0123456789.+-eE").getDoubleValue();
    if (kilo)
        value *= 1000.0;
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<double> parseTypedFrequencyHz (const juce::String& text)
{
    const auto hz = parseTypedNumber (text);
    if (! hz.has_value())
        return std::nullopt;
    return juce::jlimit (20.0, 20000.0, *hz);
}
} // namespace gui
