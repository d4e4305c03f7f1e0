#include "core/records/invitation.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "core/orvia_error.hpp"
#include "core/records/display_name.hpp"

namespace orvia {
namespace {

constexpr std::string_view urlScheme = "orvia";
constexpr std::string_view urlHost = "pair";
constexpr std::string_view dataItem = "data";

// Texts of this many UTF-8 bytes or more are refused before any parsing.
constexpr std::size_t textLimit = 8192;
// How far `expires` may lie in the future: the Mac's 300 s plus ten seconds for
// clocks that disagree.
constexpr double maximumLifetime = 310;
constexpr std::size_t hostCharacterLimit = 255;
constexpr std::size_t tokenByteCount = 32;

const char* const structuralError = "Paste a complete Orvia pairing invitation.";
const char* const semanticError = "This invitation is invalid or has expired. Create a new one on your Mac.";

// One parsed URI reference; frees uriparser's members on scope exit.
class ParsedUri {
public:
    explicit ParsedUri(std::string_view text) {
        const char* errorPos = nullptr;
        ok_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
    }
    ~ParsedUri() {
        if (ok_) uriFreeUriMembersA(&uri_);
    }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;

    bool ok() const { return ok_; }
    const UriUriA& uri() const { return uri_; }

private:
    UriUriA uri_{};
    bool ok_ = false;
};

std::optional<std::string_view> rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) return std::nullopt;
    return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes a query name or value. "+" stays "+". The URI parser has
// already refused malformed escapes; one found here still gives no value.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // absent when the item has no "="
};

// The query's items in order, split at "&" and then at the first "=".
std::optional<std::vector<QueryItem>> queryItems(std::string_view query) {
    std::vector<QueryItem> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        const std::size_t equals = item.find('=');
        QueryItem parsed;
        auto name = percentDecoded(item.substr(0, equals));
        if (!name) return std::nullopt;
        parsed.name = std::move(*name);
        if (equals != std::string_view::npos) {
            auto value = percentDecoded(item.substr(equals + 1));
            if (!value) return std::nullopt;
            parsed.value = std::move(*value);
        }
        items.push_back(std::move(parsed));
        if (end == query.size()) break;
        start = end + 1;
    }
    return items;
}

// The bytes that the "data" item carries, or nothing when the text is not a
// well-formed invitation URL.
std::optional<Bytes> invitationData(std::string_view text) {
    const ParsedUri parsed(text);
    if (!parsed.ok()) return std::nullopt;
    const auto& uri = parsed.uri();
    if (rangeText(uri.scheme) != urlScheme) return std::nullopt;
    if (rangeText(uri.hostText) != urlHost) return std::nullopt;
    const auto query = rangeText(uri.query);
    if (!query) return std::nullopt;
    const auto items = queryItems(*query);
    if (!items) return std::nullopt;
    for (const auto& item : *items) {
        if (item.name != dataItem) continue;
        if (!item.value) return std::nullopt;
        return base64::decode(*item.value);
    }
    return std::nullopt;
}

// One hexadecimal digit at `text[i]`: an ASCII digit or letter a-f/A-F, or
// the fullwidth form of one (U+FF10-FF19, U+FF21-FF26, U+FF41-FF46). Returns
// its length in bytes, or 0.
std::size_t hexDigitLength(std::string_view text, std::size_t i) {
    if (hexValue(text[i]) >= 0) return 1;
    if (i + 3 > text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b0 != 0xEF) return 0;
    if (b1 == 0xBC && ((b2 >= 0x90 && b2 <= 0x99) || (b2 >= 0xA1 && b2 <= 0xA6))) return 3;
    if (b1 == 0xBD && b2 >= 0x81 && b2 <= 0x86) return 3;
    return 0;
}

// Exactly 64 characters, each a hexadecimal digit. (A digit with a combining
// mark is one character but no digit; the mark fails the digit test.)
bool isPinText(std::string_view pin) {
    std::size_t digits = 0;
    for (std::size_t i = 0; i < pin.size();) {
        const std::size_t length = hexDigitLength(pin, i);
        if (length == 0) return false;
        i += length;
        ++digits;
    }
    return digits == 64;
}

bool isSound(const PairingInvitation& invitation, Date now) {
    if (invitation.version != 1) return false;
    const double lifetime = invitation.expires.secondsSince(now);
    if (!(invitation.expires > now) || !(lifetime <= maximumLifetime)) return false;
    if (!isPinText(invitation.pin)) return false;
    const auto token = base64::decode(invitation.token);
    if (!token || token->size() != tokenByteCount) return false;
    if (invitation.host.empty() || unicode::characterCount(invitation.host) > hostCharacterLimit) return false;
    if (invitation.port == 0) return false;
    if (unicode::characterCount(invitation.name) > displayNameLimit) return false;
    return true;
}

}  // namespace

PairingInvitation::PairingInvitation(std::string host, std::uint16_t port, std::string pin, std::string token,
                                     Date expires, std::string name)
    : version(1),
      host(std::move(host)),
      port(port),
      pin(std::move(pin)),
      token(std::move(token)),
      expires(expires),
      name(std::move(name)) {}

std::string PairingInvitation::makeText() const {
    const std::string data = base64::encode(json::encodeBytes(*this));
    // "+" is escaped so that readers that take "+" for a space read it back
    // too; "/" and "=" may stand in a query as they are.
    std::string value;
    value.reserve(data.size() + 16);
    for (const char c : data) {
        if (c == '+')
            value += "%2B";
        else
            value.push_back(c);
    }
    std::string text =
        std::string(urlScheme) + "://" + std::string(urlHost) + "?" + std::string(dataItem) + "=" + value;
    if (!ParsedUri(text).ok()) throw OrviaError::invalid("Cannot create invitation.");
    return text;
}

PairingInvitation PairingInvitation::parse(std::string_view text, Date now) {
    if (text.size() >= textLimit) throw OrviaError::invalid(structuralError);
    const auto data = invitationData(unicode::trimWhitespace(text));
    if (!data) throw OrviaError::invalid(structuralError);
    auto invitation = json::decode<PairingInvitation>(*data);
    if (!isSound(invitation, now)) throw OrviaError::invalid(semanticError);
    return invitation;
}

}  // namespace orvia
