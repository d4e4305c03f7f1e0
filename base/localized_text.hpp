#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvia::unicode {

// Text comparisons as people expect them of file names, after the user's
// locale (ICU's default locale). All texts are UTF-8.

// `text` cut at every white space character (the Unicode White_Space
// property, line breaks included), without the empty pieces.
std::vector<std::string> whitespaceWords(std::string_view text);

// Whether names contain words regardless of case and diacritics: "resume"
// is found in "Résumé.pdf", "re" in "Report.PDF". Each word is folded once;
// a matcher is then used by one thread at a time.
class FoldedWords {
public:
    explicit FoldedWords(const std::vector<std::string>& words);
    ~FoldedWords();
    FoldedWords(FoldedWords&&) noexcept;
    FoldedWords& operator=(FoldedWords&&) noexcept;

    bool empty() const;
    // Whether `name` contains every word, in any order. With no words, true.
    bool allFoundIn(std::string_view name) const;

private:
    struct Folded;
    std::unique_ptr<Folded> folded_;
};

// The order of names in a file manager: letters without regard to case
// first, digit runs by their numeric value ("File 2" before "File 10"), and
// equal-looking names still in one fixed order. Used by one thread at a time.
class NameOrder {
public:
    NameOrder();
    ~NameOrder();
    NameOrder(const NameOrder&) = delete;
    NameOrder& operator=(const NameOrder&) = delete;

    // The bytes whose plain comparison gives this order.
    std::string sortKey(std::string_view name) const;
    bool before(std::string_view a, std::string_view b) const;

private:
    struct Collator;
    std::unique_ptr<Collator> collator_;
};

}  // namespace orvia::unicode
