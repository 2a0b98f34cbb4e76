/*
 * Builds the service's small HTML pages as strings. Each public function assembles a body and
 * passes it to page, which adds the document head, the title and the shared style sheet. Every
 * value that comes from a caller, the title, message, e-mail and CSRF token, passes through escape
 * before it enters the markup.
 */
#include "service/pages.h"

namespace service::pages
{
namespace
{
    // The title is escaped here, but body is inserted as given, so whatever a caller puts in it
    // must already be escaped.
    std::string page (const std::string& title, const std::string& body)
    {
        return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>" + escape (title) + " · THUMPFORGE</title>"
               // The app's palette: a dark ground, light grey text, the yellow accent.
               "<style>body{font-family:Inter,sans-serif;background:#1e1e1e;color:#e8e8ea;max-width:28rem;margin:4rem auto;padding:0 1rem}"
               "h1{font-size:1.3rem;letter-spacing:.08em;color:#f1f058}label{display:block;margin:.8rem 0 .2rem;color:#a4a6a3}"
               "input{width:100%;padding:.5rem;background:#000;color:#fff;border:1px solid #393939;border-radius:4px}"
               "input:focus{border-color:#f1f058;outline:none}"
               "button{margin-top:1.2rem;padding:.6rem 1.4rem;background:#f1f058;color:#000;border:0;border-radius:999px;font-weight:bold}"
               "button:hover{background:#fcffb1}a{color:#f1f058}"
               ".msg{color:#f47048}code{background:#2b2b2b;color:#f1f058;padding:.1rem .3rem}</style></head><body>"
               + body + "</body></html>\n";
    }
} // namespace

// Replaces the five characters that carry meaning in HTML with entities, so a value can neither
// open a tag nor end a quoted attribute: "a<b" becomes "a&lt;b". Every other byte, UTF-8 sequences
// included, is copied unchanged.
std::string escape (const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The CSRF token travels in a hidden field so the posted form returns it; the message paragraph
// appears only when message is non-empty. The minlength and maxlength values are checks the
// browser applies to the form.
std::string signupForm (const std::string& csrfToken, const std::string& message)
{
    return page ("CREATE ACCOUNT",
                 "<h1>CREATE ACCOUNT</h1>"
                 + (message.empty() ? std::string() : "<p class=\"msg\">" + escape (message) + "</p>")
                 + "<form method=\"post\" action=\"/accounts/signup/\">"
                   "<input type=\"hidden\" name=\"csrf_token\" value=\"" + escape (csrfToken) + "\">"
                   "<label for=\"email\">E-MAIL</label><input id=\"email\" name=\"email\" type=\"email\" required maxlength=\"254\">"
                   "<label for=\"password\">PASSWORD</label><input id=\"password\" name=\"password\" type=\"password\" required minlength=\"8\">"
                   "<label for=\"password2\">REPEAT PASSWORD</label><input id=\"password2\" name=\"password2\" type=\"password\" required minlength=\"8\">"
                   "<button type=\"submit\">CREATE ACCOUNT</button></form>");
}

// The e-mail is shown back escaped, so markup in an address appears as text.
std::string signupDone (const std::string& email)
{
    return page ("ACCOUNT CREATED", "<h1>ACCOUNT CREATED</h1><p>Sign in to THUMPFORGE with <strong>" + escape (email)
                                        + "</strong> and your password.</p>");
}

std::string passwordReset()
{
    // Anyone who reaches the page may read it: it names no folder of this machine.
    return page ("RESET PASSWORD",
                 "<h1>RESET PASSWORD</h1><p>This is a local THUMPFORGE service: it sends no mail. "
                 "Whoever runs it can set a new password from the command line on this machine:</p>"
                 "<p><code>thumpforge-service --reset-password YOUR@EMAIL</code></p>"
                 "<p>(with the same <code>--data-dir</code> the service runs with, if it was given one), "
                 "and type the new password when asked. Then sign in again in THUMPFORGE.</p>");
}
} // namespace service::pages
