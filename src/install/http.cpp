// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/http.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "common/debug_log.h"
#include "common/lower_first.h"
#include "install/libcurl.h"
#include "platform/interrupt.h"

namespace zb {

namespace {

// Performs HTTP GET requests through libcurl and hands each response to the caller's httpReader.
// get wraps getOnce, which sets up a handle and a transfer; libcurl passes that transfer to
// onHeader and onBody while curl_easy_perform runs. onHeader holds back until the final response's
// head is complete, and onBody forwards only what follows it. getOnce then turns the transfer's
// flags into an error or an httpOutcome. curlReady must have succeeded before api() is used.
constexpr const char* userAgent = "ZOLT-Borva-Wavetable-Manager";

// Only called once curlReady() has loaded the library.
const libcurlFunctions& api() { return **libcurl(); }

// Loads libcurl; curl_global_init is not safe to race, so a function-local
// static runs it once.
Status curlReady() {
    // The outcome is kept as well: after a failed load, later calls return the same error without
    // another try.
    static const Status ready = []() -> Status {
        auto curl = libcurl();
        if (!curl) return fail(curl.error());
        (*curl)->curl_global_init(CURL_GLOBAL_DEFAULT);
        return {};
    }();
    return ready;
}

// Lets unique_ptr release the handle on every way out of getOnce.
struct easyFree {
    void operator()(CURL* h) const { api().curl_easy_cleanup(h); }
};

// Only s is lowered, so prefix must be given in lower case: "HTTP/1.1" matches "http/", but
// nothing matches "HTTP/".
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// What one request's callbacks leave for getOnce. A callback can stop libcurl only through its
// return value, so declined and bodyErr record why it stopped: the reader's choice or a failure.
struct transfer {
    CURL* h = nullptr;
    const httpReader* reader = nullptr;
    httpHead head;
    bool headDone = false;
    bool declined = false;
    bool sawLocation = false;
    std::int64_t bytes = 0;  // of the body, for --debug
    Status bodyErr;
};

// The length is -1 when the server announced none or it can't be read.
void takeHead(transfer& t) {
    long code = 0;
    api().curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t len = -1;
    if (api().curl_easy_getinfo(t.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK) len = -1;
    t.head.status = code;
    t.head.length = len;
    t.headDone = true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<transfer*>(user);
    std::string_view line(data, size * count);
    if (startsWithNoCase(line, "http/")) {
        // A new response begins (after a redirect or an interim answer).
        t.sawLocation = false;
        return line.size();
    }
    if (startsWithNoCase(line, "location:")) t.sawLocation = true;
    // A blank line ends a response's headers; until then there is nothing to decide.
    if (line != "\r\n" && line != "\n") return line.size();
    long code = 0;
    api().curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx answer is followed by the real one.
    if (code / 100 == 1) return line.size();
    // A 302 with a Location is passed over, while a 302 without one is final and goes to the
    // reader.
    if (code / 100 == 3 && code != 304 && t.sawLocation) return line.size();  // curl follows it
    takeHead(t);
    // Exceptions must not unwind through libcurl's C code, so they become bodyErr and a stop.
    try {
        if (t.reader->head && !t.reader->head(t.head)) {
            t.declined = true;
            // Taking fewer bytes than offered makes libcurl abort the transfer.
            return 0;
        }
    } catch (...) {
        t.bodyErr = fail("out of memory");
        return 0;
    }
    return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<transfer*>(user);
    size_t n = size * count;
    if (t.headDone) t.bytes += static_cast<std::int64_t>(n);
    // Returning n tells libcurl the bytes were taken, so a body nobody wants doesn't end the
    // transfer.
    if (!t.headDone || !t.reader->body) return n;
    try {
        auto st = t.reader->body({reinterpret_cast<const std::uint8_t*>(data), n});
        if (!st) {
            t.bodyErr = std::move(st);
            return 0;
        }
    } catch (...) {
        t.bodyErr = fail("out of memory");
        return 0;
    }
    return n;
}

// Called at least once a second, also while nothing arrives.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return interrupted() ? 1 : 0; }

}  // namespace

httpClient pageClient() { return httpClient{std::chrono::seconds(15)}; }

httpClient downloadClient() { return httpClient{std::chrono::minutes(30)}; }

namespace {

// One request; finalUrl and bytes tell where it ended and how much body came.
Result<httpOutcome> getOnce(const httpClient& client, const std::string& url, const httpReader& reader,
                            std::string& finalUrl, std::int64_t& bytes) {
    if (auto ready = curlReady(); !ready) return fail(ready.error());
    std::unique_ptr<CURL, easyFree> h(api().curl_easy_init());
    if (!h) return fail("can't start an HTTP request");
    char errbuf[CURL_ERROR_SIZE] = {};
    transfer t;
    t.h = h.get();
    t.reader = &reader;
    CURL* c = h.get();
    api().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api().curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    api().curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    api().curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent);
    api().curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api().curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Only web addresses: neither the environment nor a redirect may turn
    // this into a file:// read or another protocol.
    api().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api().curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api().curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api().curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Limits the whole transfer, body included, which is why downloads get far longer than pages.
    api().curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
    // Keeps libcurl from using signals for timeouts, which don't mix with threads.
    api().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Otherwise a proxy's answer to CONNECT would reach onHeader, and its blank line would pass
    // for the end of the final head.
    api().curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api().curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    api().curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    api().curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api().curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    // libcurl calls onProgress only with this at 0; without it an interrupt would go unnoticed.
    api().curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = api().curl_easy_perform(c);
    bytes = t.bytes;
    // The text belongs to the handle, so it is copied before the handle is released.
    if (char* effective = nullptr; api().curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        finalUrl = effective;
    auto curlError = [&] {
        if (rc == CURLE_ABORTED_BY_CALLBACK) return Error{"interrupted"};
        return Error{lowerFirst(errbuf[0] ? std::string(errbuf) : std::string(api().curl_easy_strerror(rc)))};
    };
    if (rc == CURLE_OK) {
        // The reader still hears the head if onHeader never got to a final one. Its answer no
        // longer matters, as the transfer is over.
        if (!t.headDone) {
            takeHead(t);
            if (reader.head) reader.head(t.head);
        }
        return httpOutcome{t.head, {}};
    }
    // Without a head there is no status to return, so the request as a whole fails. After a head,
    // errors travel in bodyRead beside the status.
    if (!t.headDone) {
        if (!t.bodyErr) return fail(t.bodyErr.error());
        return fail(curlError());
    }
    // libcurl reports the reader's refusal as an error, but it was asked for, so the body counts
    // as read without one.
    if (t.declined) return httpOutcome{t.head, {}};
    // The reader's own error goes first, since libcurl would only say that writing failed.
    if (!t.bodyErr) return httpOutcome{t.head, std::move(t.bodyErr)};
    return httpOutcome{t.head, fail(curlError())};
}

}  // namespace

// With --debug, each request is told with its outcome and time.
Result<httpOutcome> get(const httpClient& client, const std::string& url, const httpReader& reader) {
    const auto start = std::chrono::steady_clock::now();
    std::string finalUrl;
    std::int64_t bytes = 0;
    auto got = getOnce(client, url, reader, finalUrl, bytes);
    if (!debugging()) return got;
    std::string line = "GET " + urlWithoutSecrets(url);
    // Compared in the form that is printed, so the arrow appears only when the two texts differ.
    if (!finalUrl.empty() && urlWithoutSecrets(finalUrl) != urlWithoutSecrets(url))
        line += " -> " + urlWithoutSecrets(finalUrl);
    if (!got)
        line += ": " + got.error().message;
    else
        line += fmt::format(": {} ({} bytes", got->head.status, bytes) +
                (got->bodyRead ? ")" : "; cut short: " + got->bodyRead.error().message + ")");
    debugLine(line + " in " + elapsedText(start));
    return got;
}

}  // namespace zb
