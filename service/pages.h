/*
 * Declares the HTML page builders and the escaping helper for the service's pages.
 */
#pragma once

#include <string>

namespace service::pages
{
std::string escape (const std::string& text);
std::string signupForm (const std::string& csrfToken, const std::string& message = {});
std::string signupDone (const std::string& email);
std::string passwordReset();
} // namespace service::pages
