#pragma once
#include <stdexcept>
#include <string>
#include <utility>

namespace orvia {

// How a capture stream ended, or why it never began, with the text for the
// user beside it.
struct CaptureEnd {
    enum class Reason {
        stopped,      // the window system stopped it
        sourceGone,   // the display or window is no longer there
        reconfigure,  // the encoder cannot run this configuration: another may
        failed,       // anything else
    };

    Reason reason = Reason::failed;
    std::string text;

    static CaptureEnd sourceGone(std::string text) { return {Reason::sourceGone, std::move(text)}; }
    static CaptureEnd failed(std::string text) { return {Reason::failed, std::move(text)}; }

    bool operator==(const CaptureEnd&) const = default;
};

// Thrown inside a stream when the display or window it shows is gone; the
// stream reports it as `CaptureEnd::Reason::sourceGone`.
class CaptureSourceGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace orvia
