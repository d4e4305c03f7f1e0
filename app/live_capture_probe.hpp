#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/task.hpp"
#include "core/wire/wire_message.hpp"
#include "screen/capture/capture_engine.hpp"

namespace orvia {

// The capture self-test ("--capture-check"): runs the capture engine on the
// first display for three seconds without a phone, counts the video messages
// it emits and prints one line of JSON with sorted keys: whether frames came,
// at what rate and size, and whether low-latency rate control was in use.
//
// Main executor only: the engine's callbacks hop there, so the fields are
// touched by it alone, in the order the engine emitted.
class LiveCaptureProbe final : public std::enable_shared_from_this<LiveCaptureProbe> {
    struct PassKey {};

public:
    static constexpr double captureSeconds = 3.0;
    using EngineFactory = std::function<std::shared_ptr<CaptureEngine>(CaptureSinks sinks)>;

    // The probe over the engine that `makeEngine` makes with the probe's sinks.
    static std::shared_ptr<LiveCaptureProbe> create(Executor& main, const EngineFactory& makeEngine,
                                                    std::ostream& out);
    LiveCaptureProbe(PassKey, std::ostream& out);

    // Captures for three seconds at `requestedFPS`, prints the report and
    // returns whether the test passed.
    Task<bool> run(std::int64_t requestedFPS);

    void record(const WireMessage& message);
    void recordFailure(const std::string& text);
    // Prints the report line and returns `passed`.
    bool printReport();

    // The measured rate: frames after the first over the span of their times
    // (0 without a positive span).
    double encodedFPS() const;

private:
    std::shared_ptr<CaptureEngine> capture_;
    std::ostream& out_;
    std::int64_t frames_ = 0;
    std::int64_t encodedBytes_ = 0;
    std::string dimensions_;
    std::optional<std::string> failure_;
    std::optional<std::uint64_t> firstFrameTime_;
    std::optional<std::uint64_t> lastFrameTime_;
};

// "--capture-fps": the argument after the first "--capture-fps", read as a
// decimal integer (an optional sign, then digits only, within 64 bits); 120
// when it is missing or reads otherwise.
std::int64_t captureFrameRateOption(const std::vector<std::string>& arguments);

}  // namespace orvia
