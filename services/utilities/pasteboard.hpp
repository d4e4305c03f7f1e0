#pragma once
#include <map>
#include <optional>
#include <string>

namespace orvia {

// The kinds of text a clipboard holds that Controls read and write.
enum class PasteboardType {
    plainText,  // UTF-8 text
    url,        // a link, or a list of files as links
};

// A clipboard. Its calls may wait for the program that owns the clipboard:
// one thread at a time, never the main executor (the Controls ask on their
// background executor).
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Drops what the clipboard holds.
    virtual void clear() = 0;
    // The clipboard's text of `type`; none when it holds none or cannot be
    // read.
    virtual std::optional<std::string> string(PasteboardType type) = 0;
    // Makes `text` the clipboard's text of `type`; false when refused.
    virtual bool setString(const std::string& text, PasteboardType type) = 0;
};

// A clipboard of the host's own that no other program sees: diagnostic runs
// use it so that they never touch the user's clipboard.
class PrivatePasteboard final : public Pasteboard {
public:
    void clear() override { contents_.clear(); }
    std::optional<std::string> string(PasteboardType type) override {
        auto found = contents_.find(type);
        if (found == contents_.end()) return std::nullopt;
        return found->second;
    }
    bool setString(const std::string& text, PasteboardType type) override {
        contents_[type] = text;
        return true;
    }

private:
    std::map<PasteboardType, std::string> contents_;
};

}  // namespace orvia
