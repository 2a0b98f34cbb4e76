#pragma once

#include "api/client.h"

#include <functional>

// What the sign-in screen and the editor shell need from the service. The window uses the
// Client-backed one; tests give a scripted one.
class AccountService
{
public:
    using SignInOutcome = Client::SignInOutcome;

    virtual ~AccountService() = default;

    virtual bool hasValidAccessToken() const = 0;
    virtual bool hasRefreshToken() const = 0;
    // Completions arrive on the message thread.
    virtual void refreshAsync (std::function<void (bool)> completion) = 0;
    virtual void signInAsync (const juce::String& email, const juce::String& password,
                              std::function<void (SignInOutcome)> completion) = 0;
    virtual void logOut() = 0;
    // Creating an account from the sign-in screen itself: only against a service on this
    // machine; elsewhere the sign-up page in the browser does it.
    virtual bool canCreateAccounts() const { return false; }
    virtual void createAccountAsync (const juce::String&, const juce::String&, std::function<void (Client::AccountCreation)> completion)
    {
        if (completion)
            completion ({ SignInOutcome::ServiceError, {} });
    }
    // The web account pages: "accounts/signup/" and "accounts/password/reset/".
    virtual juce::URL accountPage (const juce::String& path) const = 0;
    // Called on the message thread when a request finds the session gone; empty to stop.
    virtual void setSessionExpiredHandler (std::function<void()> handler) = 0;
};

class ClientAccountService : public AccountService
{
public:
    explicit ClientAccountService (Client& c) : client (c) {}

    bool hasValidAccessToken() const override { return client.isAccessTokenValid(); }
    bool hasRefreshToken() const override { return client.readRefreshToken().isNotEmpty(); }
    void refreshAsync (std::function<void (bool)> completion) override { client.refreshAccessTokenAsync (std::move (completion)); }
    void signInAsync (const juce::String& email, const juce::String& password,
                      std::function<void (SignInOutcome)> completion) override
    {
        client.signInAsync (email, password, std::move (completion));
    }
    void logOut() override { client.logOut(); }
    bool canCreateAccounts() const override { return client.canCreateAccounts(); }
    void createAccountAsync (const juce::String& email, const juce::String& password,
                             std::function<void (Client::AccountCreation)> completion) override
    {
        client.createAccountAsync (email, password, std::move (completion));
    }
    juce::URL accountPage (const juce::String& path) const override { return client.webPage (path); }
    void setSessionExpiredHandler (std::function<void()> handler) override { client.setSessionExpiredHandler (std::move (handler)); }

private:
    Client& client;
};
