/*
 * Declares the readout field: setters that repaint it, a switch between editable and read-only,
 * controls over its typed entry, and three callbacks its owner sets. The private entry holds the
 * typed text and the click-away watcher while open.
 */
#pragma once

#include "gui/widgets/typed_value.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// A clickable number with a caption beneath it that accepts typed values.
class ReadoutField : public juce::Component
{
public:
    explicit ReadoutField (const juce::String& label);

    // Shown as the value while no entry is open and no companion text is set.
    void setValueText (const juce::String& text);
    const juce::String& getValueText() const noexcept { return valueText; }
    // Text typed in a linked control; while non-empty it is drawn in accent colour in place of the
    // value.
    void setCompanionTypedText (const juce::String& text);
    void setScale (float scale);
    // Pixels to push the value band down; the caption band stays where it is.
    void setValueOffsetY (int offset);
    // While editable, draws the field as selected as if it had focus.
    void setCompanionSelected (bool selected);
    void setEditable (bool editable);
    bool isEditable() const noexcept { return editable; }
    // Opens the typed entry (a click, or Return while focused); only while editable.
    void openTypedEntry();
    void cancelTypedValue();
    bool isTyping() const noexcept { return entry.isActive(); }
    const juce::String& getLabel() const noexcept { return label; }

    // Receives the trimmed text of a commit that holds a digit; the field does not parse it.
    std::function<void (const juce::String&)> onValueCommitted;
    // Runs just before onValueCommitted, on both typed and accessibility commits.
    std::function<void()> onBeforeCommit;
    // Called on both focus gained and focus lost.
    std::function<void()> onFocusChanged;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String label, valueText, companionText;
    float scale = 1.0f;
    int valueOffsetY = 0;
    bool hovered = false, editable = true, companionSelected = false;
    TypedValueEntry entry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadoutField)
};
} // namespace gui
