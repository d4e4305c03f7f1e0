#pragma once
#include "base/serial_queue.hpp"
#include "services/playback/player_scripts.hpp"

namespace orvia {

// Fetches web icons with libcurl: a GET of http or https addresses only
// (redirects followed within them), at most 2 s in all, failing on an error
// status. Reading stops after `limit` + 1 bytes, so that a larger answer is
// seen as too large without being read whole. Fetches run one at a time on
// the fetcher's own queue.
class CurlSiteIconFetcher final : public SiteIconFetcher {
public:
    static constexpr long timeoutMilliseconds = 2'000;

    Task<std::optional<Bytes>> fetch(std::string address, std::size_t limit) override;

    // The same, on the calling thread.
    static std::optional<Bytes> fetchNow(const std::string& address, std::size_t limit);

private:
    SerialQueue queue_{"Orvia.siteIcons"};
};

}  // namespace orvia
