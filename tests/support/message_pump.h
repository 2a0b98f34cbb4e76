#pragma once

#include <functional>

// Runs the message loop on the calling (message) thread until cond holds or timeoutMs
// passes; returns whether cond held. Never used to assert a duration.
bool pumpMessagesUntil (const std::function<bool()>& cond, int timeoutMs = 10000);

// Dispatches whatever is posted for about ms milliseconds.
void pumpMessagesFor (int ms);
