#pragma once

#include <functional>

// Polls cond until it holds or timeoutMs passes; never used to assert a duration.
bool waitUntil (const std::function<bool()>& cond, int timeoutMs = 5000);
