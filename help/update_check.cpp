#include "help/update_check.h"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>

#include <wx/evtloop.h>
#include <wx/utils.h>

#include "help/help_documents.h"
#include "ui/standard_alerts.h"

namespace kv {

namespace {

// Limits both the connection phase and the whole transfer, so connecting uses up part of the same
// two seconds.
constexpr long kAnswerWaitMs = 2000;
constexpr std::size_t kLongestHost = 253 + 8;  // a DNS name, or a bracketed address, and a port
constexpr const char* kNoUpdates = "No new updates available at this time.";
constexpr const char* kNewVersion = "New version available. Go to download page?";

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Accepts one to five digits. The empty case matters for "name:", where nothing follows the colon.
bool AllDigits(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits "name", "name:port", "[v6]" or "[v6]:port"; false for anything that could
// smuggle a path, credentials or another scheme into the address.
bool SplitHost(const std::string& host, std::string* name) {
    if (host.size() > kLongestHost) return false;
    std::string_view rest;
    std::string_view n;
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        // At least two characters must stand between the brackets: "[::]" has its closing bracket
        // at index 3 and passes, "[:]" has it at 2 and fails.
        if (close == std::string::npos || close < 3) return false;
        for (std::size_t i = 1; i < close; ++i) {
            const char c = host[i];
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return false;
        }
        // The brackets stay part of the name: "[::1]:8080" splits into "[::1]" and ":8080".
        n = std::string_view(host).substr(0, close + 1);
        rest = std::string_view(host).substr(close + 1);
    } else {
        const auto colon = host.find(':');
        // Without a colon, find gives npos and substr takes the whole host. An IPv6 address
        // without brackets fails: "fe80::1" leaves "::1" as the rest, and ":1" is not all digits.
        n = std::string_view(host).substr(0, colon);
        if (colon != std::string::npos) rest = std::string_view(host).substr(colon);
        if (n.empty()) return false;
        for (const char c : n)
            if (!IsHostChar(c)) return false;
    }
    if (!rest.empty() && (rest[0] != ':' || !AllDigits(rest.substr(1)))) return false;
    if (name) *name = std::string(n);
    return true;
}

// The host name as the failure note shows it: without a port, printable ASCII only.
std::string ShownHostName(const std::string& host) {
    std::string name;
    if (SplitHost(host, &name)) return name;
    for (const char ch : host.substr(0, kLongestHost)) {
        const auto c = static_cast<unsigned char>(ch);
        name += (c >= 0x20 && c < 0x7F) ? ch : '?';
    }
    if (host.size() > kLongestHost) name += "...";
    return name;
}

void ShowFailure(const std::string& host) {
    const std::string text = "Failed to connect to " + ShownHostName(host);
    ShowNoteAlert(text.c_str());
}

// What the server sent as body, cut to the kept size.
struct Answer {
    std::array<char, kVersionAnswerLimit + 1> bytes{};  // zero-filled, always terminated
    std::size_t size = 0;
};

std::size_t KeepBody(char* data, std::size_t one, std::size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::size_t offered = one * count;
    // The size never passes the limit, so this subtraction cannot wrap. With 10 bytes of room and
    // 16 offered, 10 are kept and the return value of 0 makes curl stop with an error;
    // FetchVersionFile still counts the kept bytes as an answer.
    const std::size_t room = kVersionAnswerLimit - answer->size;
    const std::size_t taken = offered < room ? offered : room;
    std::memcpy(answer->bytes.data() + answer->size, data, taken);
    answer->size += taken;
    // Returning less than offered ends the transfer: nothing past the limit is wanted.
    return taken == offered ? offered : 0;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The static runs curl's global setup once, at the first fetch, and remembers the result; after a
// failure every later fetch fails too.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

enum class Fetch { Failed, Empty, Body };

Fetch FetchVersionFile(const std::string& host, Answer* answer) {
    // The check comes before the address is built, because VersionFileUrl joins the host in
    // unchanged.
    if (!SplitHost(host, nullptr) || !CurlReady()) return Fetch::Failed;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return Fetch::Failed;
    // A bare "Accept:" removes the one header curl would add of its own.
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Accept:"));
    if (!headers) return Fetch::Failed;

    const std::string url = VersionFileUrl(host);
    CURL* c = curl.get();
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    // curl keeps the pointer and does not copy the list, so headers must stay alive until the
    // transfer is over.
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    // A redirect is not followed, so the request stays with the configured host.
    ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Keeps curl from using signals for its timeouts, which could disturb other threads.
    ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kAnswerWaitMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kAnswerWaitMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody) == CURLE_OK;
    // This pointer reaches KeepBody as its user argument, so the two options must agree on the
    // type Answer.
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, answer) == CURLE_OK;
    if (!ok) return Fetch::Failed;

    const CURLcode result = curl_easy_perform(c);
    // Body bytes that arrived in time are the answer, even if the transfer was
    // then cut short (by the size limit or the clock).
    if (answer->size > 0) return Fetch::Body;
    // Empty means a completed transfer without a body, which the caller passes over silently,
    // unlike Failed.
    return result == CURLE_OK ? Fetch::Empty : Fetch::Failed;
}

// The fetch waits for the server up to its time limit: it runs on a thread of its own while
// the calling (window's) thread goes on drawing its windows and running its timers, so that
// the window never freezes. The windows take no input meanwhile, so nothing else starts.
Fetch FetchWhileTheWindowGoesOn(const std::string& host, Answer* answer) {
    constexpr auto kLook = std::chrono::milliseconds(10);
    std::future<Fetch> fetched;
    try {
        fetched = std::async(std::launch::async, [host, answer] { return FetchVersionFile(host, answer); });
    } catch (const std::system_error&) {
        return FetchVersionFile(host, answer);  // no thread to be had: the wait is the window's
    }
    wxWindowDisabler noInput;
    while (fetched.wait_for(kLook) != std::future_status::ready) {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER);
    }
    return fetched.get();
}

// The application version as the comparison needs it: up to 9 plain characters.
bool ShortVersion(const std::string& version, std::array<char, 10>* out) {
    // Nine characters at most leave the tenth byte of out as the terminator. On false, out is left
    // untouched and the caller compares the texts instead.
    if (version.size() > 9) return false;
    for (const char ch : version) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0 || c >= 0x80) return false;
    }
    out->fill('\0');
    std::memcpy(out->data(), version.data(), version.size());
    return true;
}

// Reads characters 0, 2 and 4 as digits and ignores what stands between them: "1.2.3" gives 100 +
// 20 + 3 = 123. A missing character is NUL and counts as -48, so "1.2" gives 72. The text must
// have five readable bytes.
int NumberOf(const char* text) {
    const auto at = [text](int i) { return static_cast<int>(static_cast<unsigned char>(text[i])); };
    return 100 * (at(0) - 48) + 10 * (at(2) - 48) + (at(4) - 48);
}

}  // namespace

std::string VersionFileUrl(const std::string& host) { return "http://" + host + kVersionFilePath; }
std::string DownloadPageUrl(const std::string& host) { return "http://" + host + kDownloadPagePath; }

int VersionNumber(const std::string& text) {
    // The zero fill supplies the five bytes NumberOf reads when the text is shorter; anything past
    // the fifth character is dropped.
    std::array<char, 5> five{};
    for (std::size_t i = 0; i < five.size() && i < text.size(); ++i) five[i] = text[i];
    return NumberOf(five.data());
}

void CheckForUpdates(const UpdateCheckConfig& config) {
    // A timer's handler, run while a check waits, does not start a second one.
    static bool checking = false;
    if (checking) return;
    checking = true;
    struct Done {
        ~Done() { checking = false; }
    } done;
    Answer answer;
    switch (FetchWhileTheWindowGoesOn(config.host, &answer)) {
        case Fetch::Failed: ShowFailure(config.host); return;
        case Fetch::Empty: return;
        case Fetch::Body: break;
    }
    answer.bytes[5] = '\0';  // only the first five characters count

    bool newer = false;
    std::array<char, 10> own{};
    if (ShortVersion(config.appVersion, &own)) {
        newer = NumberOf(answer.bytes.data()) > NumberOf(own.data());
    } else {
        newer = config.appVersion != std::string(answer.bytes.data());
    }
    if (!newer) {
        ShowNoteAlert(kNoUpdates);
        return;
    }
    if (AskAlert(kNewVersion, kAlertYesNo) == kAlertYes) {
        const std::string page = config.downloadPage.empty() ? DownloadPageUrl(config.host) : config.downloadPage;
        (void)OpenUrl(page);
    }
}

}  // namespace kv
