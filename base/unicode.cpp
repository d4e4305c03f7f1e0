/*
 * Validates, measures, cuts, trims and converts UTF-8 text with ICU. The functions that deal in
 * characters walk the boundaries of a character break iterator, so a base letter and its combining
 * marks count as one. The others decode code point by code point. If no iterator can be set up,
 * characterCount and prefixCharacters go by bytes, and characters returns the whole text as one
 * piece.
 */
#include "base/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>


namespace orvia::unicode {
namespace {

// A character break iterator over a UTF-8 text. ICU break iterators are not
// thread-safe, so each use clones one prototype.
class CharacterBreaks {
public:
    explicit CharacterBreaks(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        // ICU reads the bytes in place, so the text must outlive this object. Boundaries over a
        // UTF-8 UText are byte offsets, which lets callers cut the string_view with them directly.
        text_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        iterator_.reset(prototype().clone());
        if (U_SUCCESS(status) && iterator_) iterator_->setText(text_, status);
        ok_ = U_SUCCESS(status) && iterator_ != nullptr;
    }
    ~CharacterBreaks() { utext_close(text_); }
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;

    bool ok() const { return ok_; }
    icu::BreakIterator& iterator() { return *iterator_; }

private:
    static const icu::BreakIterator& prototype() {
        // Built once, at the first use; later uses pay only for a clone.
        static std::unique_ptr<icu::BreakIterator> instance = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> it(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            return U_SUCCESS(status) ? std::move(it) : nullptr;
        }();
        return *instance;
    }

    UText* text_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
    bool ok_ = false;
};

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    // ICU's macros index with int32_t, so a longer text is reported as invalid without being read.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves i past one sequence and sets c negative when it is malformed. The bytes C3 A9 give
        // c = 0xE9 and move i from 0 to 2.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    CharacterBreaks breaks(text);
    if (!breaks.ok()) return text.size();
    std::size_t count = 0;
    auto& it = breaks.iterator();
    // The start is a boundary but ends no character, so counting begins with next(). For "a", "e"
    // and a combining acute (4 bytes) the boundaries are 0, 1 and 4, which makes 2 characters.
    it.first();
    while (it.next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    if (text.size() <= count) {
        // Each character is at least one byte: nothing to cut.
        return std::string(text);
    }
    CharacterBreaks breaks(text);
    if (!breaks.ok()) return std::string(text.substr(0, count));
    auto& it = breaks.iterator();
    it.first();
    int32_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = it.next();
        // The text has fewer characters than asked for, though more bytes, so all of it is
        // returned.
        if (next == icu::BreakIterator::DONE) return std::string(text);
        end = next;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

// The views point into the caller's text and are valid only as long as its storage. Joined in
// order, they give the whole text again.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    if (text.empty()) return result;
    CharacterBreaks breaks(text);
    if (!breaks.ok()) {
        result.push_back(text);
        return result;
    }
    auto& it = breaks.iterator();
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; end = it.next()) {
        result.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        start = end;
    }
    return result;
}

bool isWhitespace(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)) != 0; }

// Trims by code point from both ends. A malformed sequence stops the trimming on its side and is
// kept, and a text of nothing but whitespace gives an empty string. Two spaces, "a" and a no-break
// space (C2 A0) make 5 bytes: start becomes 2, end becomes 3, and "a" is left.
std::string trimWhitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    int32_t end = length;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        // Steps back over one code point, never past start, so the two ends cannot cross.
        U8_PREV(s, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string latin1ToUtf8(std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (const char byte : text) {
        const auto codePoint = static_cast<unsigned char>(byte);
        if (codePoint < 0x80) {
            utf8.push_back(byte);
        } else {
            // Code points 0x80 to 0xFF take two bytes, the upper two bits in the first and the
            // lower six in the second: 0xE9 becomes C3 A9.
            utf8.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
    return utf8;
}

std::optional<std::string> utf8ToLatin1(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    std::string latin1;
    latin1.reserve(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // One malformed sequence or one code point beyond Latin-1, such as U+20AC, fails the whole
        // conversion; nothing is replaced or left out. An empty text gives an empty string, not
        // nullopt.
        if (c < 0 || c > 0xFF) return std::nullopt;
        latin1.push_back(static_cast<char>(c));
    }
    return latin1;
}

}  // namespace orvia::unicode
