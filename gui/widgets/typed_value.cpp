/*
 * Runs the typed-number entry: open() starts an empty entry and a desktop-wide mouse watcher,
 * keyPressed() filters keys into at most seven characters or reports commit and cancel, and stop()
 * clears both. parseTypedNumber and parseTypedFrequencyHz turn committed text into a finite value.
 */
#include "gui/widgets/typed_value.h"

#include <cmath>

namespace gui
{
// Watches the whole desktop while an entry is open: a press outside its control closes it.
class TypedValueEntry::ClickAway : private juce::MouseListener
{
public:
    ClickAway (juce::Component& o, std::function<void()> cb) : owner (&o), callback (std::move (cb))
    {
        juce::Desktop::getInstance().addGlobalMouseListener (this);
    }
    ~ClickAway() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

private:
    void mouseDown (const juce::MouseEvent& e) override
    {
        auto* target = e.eventComponent;
        // Presses on the owner or any of its children keep the entry open.
        if (owner == nullptr || target == owner.getComponent() || owner->isParentOf (target))
            return;
        // Deferred: the callback may end this watcher while the desktop walks its listeners.
        juce::MessageManager::callAsync ([safe = owner, cb = callback] {
            // The owner may be gone by the time this runs; then nothing is called.
            if (safe != nullptr && cb)
                cb();
        });
    }

    juce::Component::SafePointer<juce::Component> owner;
    std::function<void()> callback;
};

TypedValueEntry::TypedValueEntry() = default;
TypedValueEntry::~TypedValueEntry() = default;

void TypedValueEntry::open (juce::Component& owner, std::function<void()> onClickAway)
{
    active = true;
    text.clear();
    // Reopening replaces the old watcher, whose destructor removes its listener.
    clickAway = std::make_unique<ClickAway> (owner, std::move (onClickAway));
}

void TypedValueEntry::stop() noexcept
{
    active = false;
    text.clear();
    clickAway.reset();
}

bool TypedValueEntry::isOpeningKey (const juce::KeyPress& key) noexcept
{
    return key.getKeyCode() == juce::KeyPress::returnKey && ! key.getModifiers().isAnyModifierKeyDown();
}

int TypedValueEntry::keyPressed (const juce::KeyPress& key)
{
    if (! active)
        return notHandled;
    const int code = key.getKeyCode();
    // Shortcuts with a modifier (the table's, undo, redo) are never typed characters.
    if (key.getModifiers().isCommandDown() || key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown())
        return notHandled;
    if (code == juce::KeyPress::returnKey)
        return commit;
    if (code == juce::KeyPress::escapeKey)
        return cancel;
    if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey)
    {
        // Backspace and Delete both drop the last character; empty text stays empty.
        text = text.dropLastCharacters (1);
        return handled;
    }

    const juce::juce_wchar c = key.getTextCharacter();
    const bool numeric = juce::CharacterFunctions::isDigit (c) || c == '+' || c == ',' || c == '-' || c == '.';
    // A k is taken only after something has been typed, so an entry cannot start with it.
    const bool isK = (c == 'k' || c == 'K') && text.isNotEmpty();
    if (! numeric && ! isK)
        return notHandled;
    // At seven characters further keys are swallowed as handled rather than passed on.
    if (text.length() >= kMaxCharacters)
        return handled;
    // Commas are stored as points.
    text += juce::String::charToString (c == ',' ? juce::juce_wchar ('.') : c);
    return handled;
}

std::optional<double> parseTypedNumber (const juce::String& raw)
{
    const auto text = raw.trim().replaceCharacter (',', '.');
    if (! text.containsAnyOf ("0123456789"))
        return std::nullopt;
    const bool kilo = text.containsIgnoreCase ("k");
    // Example: "1,5k" becomes "1.5k", keeps "1.5", and times 1000 gives 1500.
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
    // Example: "0" gives 20 and "30k" gives 20000.
    return juce::jlimit (20.0, 20000.0, *hz);
}
} // namespace gui
