#pragma once

#include <functional>

// Runs the message loop of a test (timers, callAsync) until cond holds or the deadline
// passes; true when cond held. Never stops the dispatch loop, so later posts still work.
bool pumpMessagesUntil (const std::function<bool()>& cond, int timeoutMs = 20000);
// Runs the message loop for about the given time.
void pumpMessagesFor (int milliseconds);
