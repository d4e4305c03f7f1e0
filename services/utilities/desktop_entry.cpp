/*
 * Reads the desktop entry keys used here and splits an Exec value into an argument list.
 * DesktopEntry::read checks the size, loads the file and hands its text to parse, which undoes the
 * string escapes. execArguments expects that unescaped value and applies the quoting rules on top,
 * so a backslash in the file can go through two rounds. It splits into words before it removes
 * field codes.
 */
#include "services/utilities/desktop_entry.hpp"

#include <fstream>
#include <sstream>

#include "base/unicode.hpp"

namespace orvia {

namespace {

constexpr std::uintmax_t maximumEntryBytes = 65'536;

// Goes through the value once, so text already unescaped is not looked at again: two backslashes
// and an n give one backslash and an n, not a line break.
std::string unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as it is, which also keeps the lookahead below
        // within the value.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                // Not a string escape: left for the Exec rules.
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

bool isTrue(std::string_view value) { return value == "true"; }

}  // namespace

DesktopEntry DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inGroup = false;
    std::size_t start = 0;
    // A last line without a line break is still read: for 3 characters ending that way, `end` is 3
    // and `start` becomes 4, which ends the loop.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header switches reading off again, so keys of action groups do not
            // overwrite the main ones.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // A localised key such as "Name[de]" keeps its brackets and so matches nothing below. When
        // a key is repeated, the last value wins.
        const std::string key = unicode::trimWhitespace(line.substr(0, equals));
        // Trimming comes before unescaping, so a space written as \s at either end of the value
        // survives.
        const std::string value = unescape(unicode::trimWhitespace(line.substr(equals + 1)));
        if (key == "Type") {
            entry.type = value;
        } else if (key == "Name") {
            entry.name = value;
        } else if (key == "Exec") {
            entry.exec = value;
        } else if (key == "Icon") {
            entry.icon = value;
        } else if (key == "Path") {
            entry.path = value;
        } else if (key == "NoDisplay") {
            entry.noDisplay = isTrue(value);
        } else if (key == "Hidden") {
            entry.hidden = isTrue(value);
        }
    }
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // Checked before the file is opened, so an oversized one is never loaded; exactly 65,536 bytes
    // still pass.
    if (error || size > maximumEntryBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    auto finish = [&] {
        // Tests the flag rather than the text, so an empty pair of quotes yields an empty
        // argument, while a run of spaces yields nothing.
        if (inWord) words.push_back(std::move(word));
        word.clear();
        inWord = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                // Closing a quote does not end the word: a"b c"d becomes the single word "ab cd".
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                word += exec[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    finish();

    // Field codes stand for files, icons and names the launcher would pass;
    // the host passes none.
    std::vector<std::string> arguments;
    // Quotes are gone by now, so codes inside quoted words are removed too. "--icon=%i" becomes
    // "--icon=" and "100%%" becomes "100%".
    for (const auto& raw : words) {
        std::string argument;
        bool hadCode = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                argument += raw[i];
            } else if (i + 1 < raw.size() && raw[i + 1] == '%') {
                argument += '%';
                ++i;
            } else {
                hadCode = true;
                // Skips the code's letter; a single percent sign at the end of a word is dropped
                // alone.
                if (i + 1 < raw.size()) ++i;
            }
        }
        // A word made only of codes, such as "%U", disappears, whereas an argument written as
        // empty quotes stays.
        if (argument.empty() && hadCode) continue;
        arguments.push_back(std::move(argument));
    }
    // An Exec of just "%f" leaves no arguments, and one starting with empty quotes has an empty
    // program name; both give none.
    if (arguments.empty() || arguments.front().empty()) return std::nullopt;
    return arguments;
}

}  // namespace orvia
