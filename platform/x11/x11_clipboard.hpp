#pragma once
#include <memory>
#include <optional>
#include <string>

#include "services/utilities/pasteboard.hpp"

namespace orvia {

// The desktop's clipboard: the X11 CLIPBOARD selection. Text is read as
// UTF8_STRING (else text/plain, else STRING); links as text/uri-list, with
// its comment lines left out and one link a line. Written text is served to
// other programs as UTF8_STRING, text/plain and STRING for as long as the
// host owns the selection.
//
// Threads: one thread of its own holds the X connection, owns the selection
// and answers other programs' requests, so that text stays available while
// the main executor is busy. The Pasteboard calls come from the main
// executor; each hands its work to that thread and waits for it (at most a
// few seconds, after which a read is none and a write refused).
class X11Clipboard final : public Pasteboard {
public:
    // Connects to `display` (none: $DISPLAY). Throws std::runtime_error when
    // the display cannot be reached.
    explicit X11Clipboard(std::optional<std::string> display = std::nullopt);
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    void clear() override;
    std::optional<std::string> string(PasteboardType type) override;
    bool setString(const std::string& text, PasteboardType type) override;

private:
    class Owner;
    std::unique_ptr<Owner> owner_;
};

}  // namespace orvia
