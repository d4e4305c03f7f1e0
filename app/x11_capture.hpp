#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "screen/capture/capture_engine.hpp"

namespace orvia {

// The capture engine on the X display `display` ($DISPLAY when absent),
// delivering to `sinks`: capture (while `screenRecording` is granted), window
// activation (acting while `accessibility` is granted) and window geometry
// over one desktop connection, encoding with FFmpeg.
CapturePorts makeX11CaptureEngine(CaptureSinks sinks, std::function<bool()> screenRecording,
                                  std::function<bool()> accessibility,
                                  std::optional<std::string> display = std::nullopt);

// The same on $DISPLAY, asking for its grants with checkers of its own: one
// for Screen Recording on the engine's queue, one for Accessibility where
// windows are activated (a checker serves one thread).
CapturePorts makeX11CaptureEngine(CaptureSinks sinks);

// Whether the X display ($DISPLAY) answers.
bool x11DisplayReachable();

}  // namespace orvia
