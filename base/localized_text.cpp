/*
 * Splits, matches and orders UTF-8 text through ICU. Matching puts the words, once at
 * construction, and then each name through the same fold and looks for substrings; ordering turns
 * a name into bytes that compare plainly. The ICU objects sit behind nested structs defined here,
 * so the header needs no ICU.
 */
#include "base/localized_text.hpp"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvia::unicode {

namespace {

// `text` decomposed, without its combining marks, case-folded.
icu::UnicodeString fold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
    // Without a normalizer the text goes on undecomposed: case is still folded, but a precomposed
    // accented letter keeps its accent.
    if (U_FAILURE(status)) decomposed = source;
    icu::UnicodeString bare;
    bare.getBuffer(decomposed.length());
    bare.releaseBuffer(0);
    // Steps by code point, since a character beyond U+FFFF takes two UTF-16 units. A decomposed
    // "é" is "e" and U+0301; the mark is left out and "e" stays.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i += U16_LENGTH(c);
    }
    return bare.foldCase();
}

}  // namespace

std::vector<std::string> whitespaceWords(std::string_view text) {
    std::vector<std::string> words;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    int32_t i = 0;
    while (i < length) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT gives a negative value for ill-formed bytes; they stay part of the word around
        // them.
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            // `at` is where the white space begins and `i` is just past it. In "a  b" the first
            // space yields "a" and sets start to 2; the second has at 2 as well, so no empty piece
            // is added.
            if (at > start) words.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = i;
        }
    }
    if (length > start) words.emplace_back(text.substr(static_cast<std::size_t>(start)));
    return words;
}

struct FoldedWords::Folded {
    std::vector<icu::UnicodeString> words;
};

FoldedWords::FoldedWords(const std::vector<std::string>& words) : folded_(std::make_unique<Folded>()) {
    for (const auto& word : words) folded_->words.push_back(fold(word));
}
// Defaulted here, where Folded is complete, as unique_ptr needs for deleting it. A moved-from
// matcher holds no Folded and must not be asked again before it is assigned to.
FoldedWords::~FoldedWords() = default;
FoldedWords::FoldedWords(FoldedWords&&) noexcept = default;
FoldedWords& FoldedWords::operator=(FoldedWords&&) noexcept = default;

bool FoldedWords::empty() const { return folded_->words.empty(); }

bool FoldedWords::allFoundIn(std::string_view name) const {
    if (folded_->words.empty()) return true;
    const auto folded = fold(name);
    for (const auto& word : folded_->words) {
        if (folded.indexOf(word) < 0) return false;
    }
    return true;
}

struct NameOrder::Collator {
    std::unique_ptr<icu::Collator> collator;
};

NameOrder::NameOrder() : collator_(std::make_unique<Collator>()) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale's collation orders by code point ("Zeta" before "alpha");
    // without a real locale the root collation serves.
    const auto& locale = icu::Locale::getDefault();
    const bool plain = std::string_view(locale.getName()) == "en_US_POSIX" || std::string_view(locale.getLanguage()).empty();
    collator_->collator.reset(icu::Collator::createInstance(plain ? icu::Locale::getRoot() : locale, status));
    if (U_FAILURE(status)) {
        // With no collator, sortKey falls back to the name's own bytes.
        collator_->collator.reset();
        return;
    }
    collator_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Case and accents break ties only, after the letters themselves.
    collator_->collator->setAttribute(UCOL_STRENGTH, UCOL_TERTIARY, status);
}
NameOrder::~NameOrder() = default;

std::string NameOrder::sortKey(std::string_view name) const {
    std::string key;
    if (collator_->collator) {
        const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
        // The first call only measures; the size it returns counts the closing zero byte.
        int32_t size = collator_->collator->getSortKey(text, nullptr, 0);
        if (size > 0) {
            key.resize(static_cast<std::size_t>(size));
            size = collator_->collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), size);
            // The zero is cut here because the separator below takes its place, whether or not
            // there was a collator.
            key.resize(size > 0 ? static_cast<std::size_t>(size) - 1 : 0);  // without the final zero byte
        }
    }
    // Names the collator sees as equal keep one fixed order.
    key.push_back('\0');
    key.append(name);
    return key;
}

// Builds both keys on every call; to sort many names, compute each sortKey once and compare those.
bool NameOrder::before(std::string_view a, std::string_view b) const { return sortKey(a) < sortKey(b); }

}  // namespace orvia::unicode
