#pragma once

#include "api/login_account.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace ui_test
{
// The first component below root (root included) with the given component id.
juce::Component* findById (juce::Component& root, const juce::String& id);

// A mouse press and release at a point of root: delivered to the component found there, as
// a click would be.
void pressAt (juce::Component& root, juce::Point<int> point);

// Saves a snapshot of the component as PNG into the snapshot folder; returns the image.
juce::Image saveSnapshot (juce::Component& component, const juce::String& fileName);

// True when the two rectangles share any pixel.
inline bool overlaps (juce::Rectangle<int> a, juce::Rectangle<int> b) { return a.intersects (b); }

// A scripted service: the test decides what the tokens are and when answers arrive.
struct FakeAccountState
{
    bool validAccessToken = false;
    bool refreshToken = false;
    std::vector<std::function<void (bool)>> refreshes;
    std::vector<std::function<void (Client::SignInOutcome)>> signIns;
    bool canCreateAccounts = false;
    std::vector<std::function<void (Client::AccountCreation)>> creations;
    juce::StringArray emails, passwords;
    std::vector<juce::URL> openedPages;
    std::function<void()> sessionExpired;
    int logOuts = 0;
};

class FakeAccount : public AccountService
{
public:
    explicit FakeAccount (std::shared_ptr<FakeAccountState> s) : state (std::move (s)) {}

    bool hasValidAccessToken() const override { return state->validAccessToken; }
    bool hasRefreshToken() const override { return state->refreshToken; }
    void refreshAsync (std::function<void (bool)> completion) override { state->refreshes.push_back (std::move (completion)); }
    void signInAsync (const juce::String& email, const juce::String& password, std::function<void (SignInOutcome)> completion) override
    {
        state->emails.add (email);
        state->passwords.add (password);
        state->signIns.push_back (std::move (completion));
    }
    bool canCreateAccounts() const override { return state->canCreateAccounts; }
    void createAccountAsync (const juce::String& email, const juce::String& password, std::function<void (Client::AccountCreation)> completion) override
    {
        state->emails.add (email);
        state->passwords.add (password);
        state->creations.push_back (std::move (completion));
    }
    void logOut() override
    {
        ++state->logOuts;
        state->validAccessToken = state->refreshToken = false;
    }
    juce::URL accountPage (const juce::String& path) const override { return juce::URL ("http://127.0.0.1:8765/" + path); }
    void setSessionExpiredHandler (std::function<void()> handler) override { state->sessionExpired = std::move (handler); }

private:
    std::shared_ptr<FakeAccountState> state;
};
} // namespace ui_test
