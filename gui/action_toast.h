#pragma once

#include "gui/widgets/pill_button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// A short-lived message box (title, message, "OK", optionally one action such as UNDO) that
// fades in, stays and fades out by itself. It covers its owner's area but only its box takes
// presses: everything around it stays usable while it shows. Message thread only.
class ActionToast : public juce::Component,
                    private juce::Timer
{
public:
    static constexpr double kFadeInSeconds = 0.12;
    static constexpr double kFadeOutStartSeconds = 2.52;
    static constexpr double kEndSeconds = 2.97;
    // A toast with an action (UNDO) stays long enough to reach it: its fade-out starts later,
    // and it holds while the pointer is over its box.
    static constexpr double kActionFadeOutStartSeconds = 6.0;

    // What the owner hears about one shown toast: exactly one of the two is called, onAction
    // when the action button was clicked, onEnded for every other end (time out, OK, dismiss,
    // another toast shown in its place).
    struct Handlers
    {
        juce::String actionText;
        std::function<void()> onAction;
        std::function<void()> onEnded;
    };

    // Hands a folder to the desktop and says whether a file manager opened it.
    using OpenFolder = std::function<void (const juce::String&, std::function<void (bool)>)>;

    ActionToast();
    ~ActionToast() override;

    void show (const juce::String& title, const juce::String& message);
    void show (const juce::String& title, const juce::String& message, Handlers handlers);
    void dismiss();
    // SHOW FOLDER for a toast about a written file: the action hands folder to open, read when
    // clicked (open belongs to this toast's owner and lives as long as the toast). When no file
    // manager opens it, this toast says where the folder is instead, and the log too, under
    // logOwner's name.
    Handlers showFolderAction (const juce::File& folder, const OpenFolder& open, const juce::String& logOwner);
    // Runs the shown toast's action as its button would (for a keyboard shortcut).
    void performAction();

    // Adds dt seconds (never less than zero) to the shown time and ends the toast once it has
    // been shown for getEndSeconds(). Time stands still while the pointer is over the box.
    void advance (double dt);
    // When the shown toast fades out and ends: kFadeOutStartSeconds and kEndSeconds, later by
    // the same amount for a toast with an action.
    double getFadeOutStartSeconds() const noexcept;
    double getEndSeconds() const noexcept;
    float getFadeAlpha() const noexcept;

    // The scale of the box; when never set, the scale of the editor the toast belongs to.
    void setScale (float newScale);
    float getScale() const noexcept;
    // Tests drive the timer's clock (seconds).
    void setClockForTests (std::function<double()> clock);

    bool isShowingToast() const noexcept { return title.isNotEmpty(); }
    bool hasAction() const noexcept { return handlers.actionText.isNotEmpty(); }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    double getElapsedSeconds() const noexcept { return elapsedSeconds; }
    PillButton& getOkButton() noexcept { return okButton; }
    PillButton& getActionButton() noexcept { return actionButton; }

    struct Layout
    {
        juce::Rectangle<int> box, titleRow, messageRow, buttonRow, okButton, actionButton;
    };
    Layout computeLayout() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool hitTest (int x, int y) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    bool isHeldByPointer() const noexcept { return pointerOver; }

private:
    void timerCallback() override;
    void end (bool byAction);
    void repaintBox();
    double now() const;

    juce::String title, message;
    double elapsedSeconds = 0.0, lastTickSeconds = 0.0;
    float scale = 0.0f; // 0: the editor's
    bool pointerOver = false;
    Handlers handlers;
    std::function<double()> clock;
    PillButton okButton, actionButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActionToast)
};
} // namespace gui
