/*
 * Downloads a resource into memory through a libcurl easy handle. fetch puts the blocking fetchNow
 * on the fetcher's queue; fetchNow sets up the transfer, and curl hands each chunk to receive,
 * which fills the Download on fetchNow's stack.
 */
#include "platform/curl/curl_site_icon_fetcher.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/completion.hpp"

namespace orvia {

namespace {

struct Download {
    Bytes data;
    std::size_t limit = 0;
    bool overflowed = false;
};

std::size_t receive(char* bytes, std::size_t size, std::size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const std::size_t length = size * count;
    // At least 1 on entry, because the call that fills it ends the transfer. With a limit of 10
    // and 8 bytes held, room is 3: a chunk of 5 adds 3 bytes, leaving 11 and the overflow mark.
    const std::size_t room = download->limit + 1 - download->data.size();
    download->data.insert(download->data.end(), bytes, bytes + std::min(length, room));
    if (length >= room) {
        download->overflowed = true;
        return 0;  // enough: the answer is too large
    }
    return length;
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

std::optional<Bytes> CurlSiteIconFetcher::fetchNow(const std::string& address, std::size_t limit) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) return std::nullopt;
    Download download;
    download.limit = limit;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMilliseconds);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole
    // multithreaded process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    const CURLcode result = curl_easy_perform(curl);
    // Comes before the result check: the 0 from receive makes curl report a write error, yet these
    // limit + 1 bytes are the answer that shows the caller the excess.
    if (download.overflowed) return download.data;
    if (result != CURLE_OK) return std::nullopt;
    return download.data;
}

Task<std::optional<Bytes>> CurlSiteIconFetcher::fetch(std::string address, std::size_t limit) {
    // A named local: GCC 12 copies a lambda temporary inside co_await bitwise.
    auto work = [address = std::move(address), limit] { return fetchNow(address, limit); };
    co_return co_await runOn(queue_, std::move(work));
}

}  // namespace orvia
