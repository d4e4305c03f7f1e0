/*
 * Reads one flat JSON object in a single forward pass, without building a document. A cursor moves
 * through the text, and each step either consumes what it expects or returns false, which gives up
 * the whole read. Each value is parsed even when its key is not wanted, since one unsupported
 * value anywhere must send the body to the full parser. Wanted values go into the slots as they
 * are met, so the entry point clears them when a later part fails.
 */
#include "core/json/plain_object.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace orvia::json::detail {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole numbers of up to 18 digits fit either integer type of a value, so they
// convert without overflow, as the full parser converts them.
constexpr std::size_t plainIntegerDigits = 18;

// Holds a view of the text, which must outlive the scanner. The text need not end in a null, so
// at_ is compared with end_ before each read. A failed scan leaves the cursor midway; a scanner
// serves one read.
class PlainObjectScanner {
public:
    explicit PlainObjectScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool object(std::span<const std::string_view> keys, std::span<Value> slots) {
        skipSpace();
        if (!take('{')) return false;
        skipSpace();
        if (!take('}')) {
            for (;;) {
                std::string_view key;
                if (!plainText(key)) return false;
                skipSpace();
                if (!take(':')) return false;
                skipSpace();
                Value value;
                if (!single(value)) return false;
                // A repeated key overwrites its slot, so the last value counts: {"a":1,"a":2}
                // leaves 2. The slot of a key that never appears is not touched on success.
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    if (keys[i] == key) {
                        slots[i] = std::move(value);
                        break;
                    }
                }
                skipSpace();
                if (take('}')) break;
                if (!take(',')) return false;
                // The loop now requires a quoted key, so a trailing comma as in {"a":1,} is
                // refused.
                skipSpace();
            }
        }
        skipSpace();
        return at_ == end_;
    }

private:
    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }

    bool take(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }

    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
            std::string_view(at_, expected.size()) != expected)
            return false;
        at_ += expected.size();
        return true;
    }

    std::size_t digitRun() {
        const char* start = at_;
        while (at_ != end_ && isDigit(*at_)) ++at_;
        return static_cast<std::size_t>(at_ - start);
    }

    // Printable ASCII between quotes, no escapes.
    bool plainText(std::string_view& out) {
        if (!take('"')) return false;
        const char* start = at_;
        for (; at_ != end_; ++at_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(at_ - start));
                ++at_;
                return true;
            }
            if (c < 0x20 || c > 0x7E || c == '\\') return false;
        }
        return false;
    }

    // `out` may be set before the word is checked; on false the caller drops it. Arrays and
    // objects reach number(), which refuses their first character.
    bool single(Value& out) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '"': {
                std::string_view text;
                if (!plainText(text)) return false;
                out = std::string(text);
                return true;
            }
            case 't':
                out = true;
                return word("true");
            case 'f':
                out = false;
                return word("false");
            case 'n':
                out = nullptr;
                return word("null");
            default:
                return number(out);
        }
    }

    bool number(Value& out) {
        const char* start = at_;
        const bool negative = take('-');
        const char* digits = at_;
        if (at_ == end_ || !isDigit(*at_)) return false;
        std::size_t wholeDigits = 1;
        // In 012 the number ends after the 0, and object() then refuses the 1, where it needs a
        // comma or a brace.
        if (*at_ == '0') {
            ++at_;  // no digit may follow a leading zero
        } else {
            wholeDigits = digitRun();
        }
        // Excludes the exponent, whose digits say nothing about whether the value is zero.
        const char* mantissaEnd = at_;
        bool whole = true;
        if (take('.')) {
            whole = false;
            if (digitRun() == 0) return false;
            mantissaEnd = at_;
        }
        if (take('e') || take('E')) {
            whole = false;
            if (!take('+')) take('-');
            if (digitRun() == 0) return false;
        }
        if (whole) {
            if (wholeDigits > plainIntegerDigits) return false;
            std::uint64_t magnitude = 0;
            for (const char* p = digits; p != at_; ++p) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
            if (negative) {
                // Converted to signed before the minus, as negating the unsigned magnitude would
                // wrap. For -120 the magnitude grows 1, 12, 120 and the result is -120.
                out = static_cast<Value::number_integer_t>(-static_cast<std::int64_t>(magnitude));
            } else {
                out = static_cast<Value::number_unsigned_t>(magnitude);
            }
            return true;
        }
        // Both this conversion and the full parser's round correctly, so they
        // agree; a result at or below the smallest normal number is left to
        // the full parser unless every digit is zero.
        double value = 0;
        // Starts at the minus sign, so the sign is part of the conversion. A number out of range,
        // such as 1e999, gives an error and is refused.
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error != std::errc() || end != at_ || !std::isfinite(value)) return false;
        // Zero is not normal either: 0.0e5 passes because its mantissa has only zeros, while
        // 1e-310 is refused for its 1.
        if (!std::isnormal(value)) {
            for (const char* p = digits; p != mantissaEnd; ++p)
                if (*p != '0' && *p != '.') return false;
        }
        out = static_cast<Value::number_float_t>(value);
        return true;
    }

    const char* at_;
    const char* end_;
};

}  // namespace

bool readPlainObject(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots) {
    if (PlainObjectScanner(text).object(keys, slots)) return true;
    // Members read before the failure may have filled some slots already.
    for (auto& slot : slots) slot = nullptr;
    return false;
}

}  // namespace orvia::json::detail
