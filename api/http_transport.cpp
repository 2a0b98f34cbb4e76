/*
 * Sends one HTTP request with libcurl's easy interface and collects the whole answer in memory
 * before returning it as a stream. perform builds the address and body with addressOf and bodyOf,
 * gathers header lines into a curl list and sets the handle's options. It then runs the transfer,
 * during which the write callback keep appends bytes to an Answer until its limit. The global curl
 * setup runs once, through a function-local static, before any handle is made.
 */
#include "api/http_transport.h"

#include <curl/curl.h>

namespace HttpTransport
{
namespace
{
    // Joins the URL's parameters as name=value pairs separated by '&', escaping each part. A
    // parameter with an empty value is written as its bare name, so a=1 and an empty b give
    // "a=1&b".
    juce::String encodedParameters (const juce::URL& url)
    {
        juce::String text;
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();
        for (int i = 0; i < names.size(); ++i)
        {
            if (i > 0)
                text << '&';
            text << juce::URL::addEscapeChars (names[i], true);
            if (values[i].isNotEmpty())
                text << '=' << juce::URL::addEscapeChars (values[i], true);
        }
        return text;
    }

    // Passed to keep through CURLOPT_WRITEDATA. The body grows there, and perform then moves it
    // into the returned stream.
    struct Answer
    {
        juce::MemoryBlock body;
        // The most bytes to keep. perform sets it to maxBodyBytes plus one.
        size_t limit = 0;
    };

    size_t keep (char* data, size_t size, size_t count, void* user)
    {
        auto& answer = *static_cast<Answer*> (user);
        const size_t bytes = size * count;
        // Bytes still allowed. With limit 5 and 3 already kept, room is 2, and a 4-byte chunk
        // keeps 2 of them.
        const size_t room = answer.limit > answer.body.getSize() ? answer.limit - answer.body.getSize() : 0;
        answer.body.append (data, std::min (bytes, room));
        // Returning less than given stops the transfer: the rest is not wanted.
        return bytes <= room ? bytes : 0;
    }

    // curl_global_init once per process, before the first handle: not thread-safe on its own.
    bool curlReady()
    {
        // A failed init is remembered as well, so later calls fail at once without retrying.
        static const bool ready = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return ready;
    }
} // namespace

juce::String addressOf (const Request& request)
{
    // toString(true) puts the parameters in the query string. With inPostData the address leaves
    // them out, because bodyOf sends them instead.
    if (request.parameters == Parameters::inAddress)
        return request.url.toString (true);
    return request.url.toString (false);
}

juce::MemoryBlock bodyOf (const Request& request)
{
    juce::MemoryBlock body;
    // Only inPostData gets a body. Every other request returns an empty block.
    if (request.parameters != Parameters::inPostData)
        return body;
    // As juce::URL sends it: the parameters, then the POST data.
    const auto form = encodedParameters (request.url);
    body.append (form.toRawUTF8(), form.getNumBytesAsUTF8());
    const auto data = request.url.getPostDataAsMemoryBlock();
    body.append (data.getData(), data.getSize());
    return body;
}

std::unique_ptr<juce::InputStream> perform (const Request& request, int& statusCode)
{
    // Reset first, so every early nullptr return leaves the caller with 0.
    statusCode = 0;
    if (! curlReady())
        return nullptr;
    // The guard frees the handle on every return path.
    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), &curl_easy_cleanup);
    if (curl == nullptr)
        return nullptr;

    const auto address = addressOf (request);
    const auto body = bodyOf (request);
    const bool withBody = request.parameters == Parameters::inPostData;
    Answer answer;
    // One more than maxBodyBytes, with negatives clamped to 0. For example, 65536 keeps up to
    // 65537 bytes, so an answer longer than the cap shows up as such.
    answer.limit = (size_t) juce::jmax ((juce::int64) 0, request.maxBodyBytes) + 1;

    curl_slist* headers = nullptr;
    bool listOk = true;
    // curl_slist_append returns null on failure and leaves the old list intact. So headers only
    // takes the longer list when it exists, and a failure is recorded in listOk.
    auto addHeader = [&headers, &listOk] (const juce::String& line) {
        if (auto* longer = curl_slist_append (headers, line.toRawUTF8()))
            headers = longer;
        else
            listOk = false;
    };
    for (const auto& line : juce::StringArray::fromLines (request.extraHeaders))
        if (line.trim().isNotEmpty())
            addHeader (line.trim());
    // A case-insensitive substring check: the form type is added only when the caller's headers
    // name no Content-Type.
    if (withBody && ! request.extraHeaders.containsIgnoreCase ("Content-Type:"))
        addHeader ("Content-Type: application/x-www-form-urlencoded");
    addHeader ("Expect:"); // no wait for a "100 Continue" before a body
    // Guarded before the listOk check, so the list is freed on that failure return too.
    std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> headerList (headers, &curl_slist_free_all);
    if (! listOk)
        return nullptr;

    // Rounded up to whole seconds, with at least 1. For example, 1500 ms gives 2, and 0 or a
    // negative value gives 1.
    const long seconds = (long) ((juce::jmax (1, request.timeoutMs) + 999) / 1000);
    auto* h = curl.get();
    // The && chain stops at the first option curl refuses. LOW_SPEED_LIMIT and LOW_SPEED_TIME
    // abort a transfer that stays below 100 bytes/s for that many seconds.
    bool set = curl_easy_setopt (h, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_USERAGENT, (juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version).toRawUTF8()) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_HTTPHEADER, headerList.get()) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, &keep) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_WRITEDATA, &answer) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT, seconds) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
               && curl_easy_setopt (h, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
    // The explicit size sends the block exactly as it is. An empty body passes "" rather than a
    // null pointer. The body lives in this scope until the transfer ends.
    if (set && withBody)
        set = curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.getSize()) == CURLE_OK
              && curl_easy_setopt (h, CURLOPT_POSTFIELDS, body.getSize() > 0 ? body.getData() : "") == CURLE_OK;
    // POSTFIELDS makes curl send POST, and no body means GET. CUSTOMREQUEST is set only when the
    // method differs from that default, such as PUT with a body or DELETE without one.
    const bool customMethod = withBody ? request.method != "POST" : request.method != "GET";
    if (set && customMethod)
        set = curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8()) == CURLE_OK;
    if (! set)
        return nullptr;

    const auto result = curl_easy_perform (h);
    long status = 0;
    // status stays 0 when no response line arrived.
    curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &status);
    // A body cut at the limit ends the transfer with a write error: the answer still stands.
    if ((result != CURLE_OK && result != CURLE_WRITE_ERROR) || status <= 0)
        return nullptr;
    statusCode = (int) status;
    return std::make_unique<juce::MemoryInputStream> (std::move (answer.body));
}
} // namespace HttpTransport
