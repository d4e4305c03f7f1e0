/*
 * Measures a capture engine by counting what it sends through its sinks. The sinks post each
 * message and failure to the main executor, where they update the counters, the frame times and
 * the failure text. A run starts the engine, sleeps for the capture time, stops the engine and
 * turns those fields into the verdict and the JSON line. The probe must come from create(),
 * because the constructor leaves the engine pointer empty and both the run and the report use it.
 */
#include "app/live_capture_probe.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/json/json.hpp"
#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_video_format.hpp"

namespace orvia {
namespace {

constexpr std::int64_t defaultRequestedFPS = 120;

}  // namespace

std::shared_ptr<LiveCaptureProbe> LiveCaptureProbe::create(Executor& main, const EngineFactory& makeEngine,
                                                           std::ostream& out) {
    auto probe = std::make_shared<LiveCaptureProbe>(PassKey{}, out);
    // Weak, because the probe owns the engine and the engine is given these sinks: a strong
    // pointer could keep both alive in a cycle. A message that arrives after the probe is gone is
    // dropped.
    const std::weak_ptr<LiveCaptureProbe> weak = probe;
    Executor* executor = &main;
    CaptureSinks sinks;
    sinks.onMessage = [weak, executor](WireMessage message) {
        executor->post([weak, message = std::move(message)] {
            if (auto held = weak.lock()) held->record(message);
        });
    };
    sinks.onEnd = [weak, executor](const CaptureEnd& end) {
        executor->post([weak, text = end.text] {
            if (auto held = weak.lock()) held->recordFailure(text);
        });
    };
    probe->capture_ = makeEngine(std::move(sinks));
    return probe;
}

LiveCaptureProbe::LiveCaptureProbe(PassKey, std::ostream& out) : out_(out) {}

Task<bool> LiveCaptureProbe::run(std::int64_t requestedFPS) {
    // Keeps the probe alive while the coroutine is suspended, since the sinks hold it only weakly.
    const auto self = shared_from_this();

    // Narrowed by clamping, not by a cast alone: 5,000,000,000 becomes 2,147,483,647 instead of
    // wrapping to an unrelated rate.
    const int frameRate = static_cast<int>(std::clamp<std::int64_t>(
        requestedFPS, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    CaptureRequest request;
    request.frameRate = frameRate;
    request.codec = VideoCodec::h264;
    // A value here means that the capture ended instead of starting, so its text becomes the
    // failure and the report is printed without the wait.
    if (auto ended = co_await capture_->start(std::move(request))) {
        failure_ = std::move(ended->text);
        co_return printReport();  // the engine is not stopped
    }
    std::optional<std::string> failed;
    try {
        co_await sleepFor(captureSeconds, ClockKind::continuous);
    } catch (const std::exception& error) {
        failed = error.what();
    }
    if (failed) {
        failure_ = failed;
        co_return printReport();
    }
    co_await capture_->stop();
    co_return printReport();
}

void LiveCaptureProbe::record(const WireMessage& message) {
    if (message.kind == MessageKind::videoFrame) {
        ++frames_;
        encodedBytes_ += static_cast<std::int64_t>(message.body.size());
        try {
            const auto frame = MediaFrame::decode(message.body);
            // Set once, while the last time moves with each frame that decodes. The two give the
            // span for the rate.
            if (!firstFrameTime_) firstFrameTime_ = frame.timestampNanoseconds;
            lastFrameTime_ = frame.timestampNanoseconds;
        } catch (const std::exception&) {
            // Counted, but it gives no time.
        }
    } else if (message.kind == MessageKind::videoFormat) {
        try {
            const auto format = message.decode<VideoFormat>();
            dimensions_ = std::to_string(format.width) + "\u00d7" + std::to_string(format.height);
        } catch (const std::exception&) {
            // Changes nothing.
        }
    }
}

// The latest text replaces an earlier one. Any failure fails the test, even when frames were
// counted.
void LiveCaptureProbe::recordFailure(const std::string& text) { failure_ = text; }

double LiveCaptureProbe::encodedFPS() const {
    // Signed: a last time earlier than the first gives no rate rather than
    // an enormous one.
    const long double span = static_cast<long double>(lastFrameTime_.value_or(0)) -
                             static_cast<long double>(firstFrameTime_.value_or(0));
    const long double seconds = span / 1e9L;
    if (!(seconds > 0)) return 0;
    // N frames enclose N - 1 intervals: 361 frames whose times run from 1,000,000,000 to
    // 4,000,000,000 ns span 3 s and give 360 / 3 = 120. A single frame has no span and has already
    // returned 0.
    return static_cast<double>(static_cast<long double>(std::max<std::int64_t>(frames_ - 1, 0)) / seconds);
}

bool LiveCaptureProbe::printReport() {
    const bool passed = frames_ >= 1 && !failure_;
    json::Value report = json::Value::object();
    report["passed"] = passed;
    report["targetFPS"] = capture_->targetFrameRate();
    report["encodedFPS"] = encodedFPS();
    report["lowLatencyEncoding"] = capture_->usesLowLatencyRateControl();
    report["encodedFrames"] = frames_;
    report["encodedBytes"] = encodedBytes_;
    report["dimensions"] = dimensions_;
    // The key is present on success too, with an empty string.
    report["error"] = failure_.value_or("");
    report["savedScreenImages"] = false;
    try {
        const std::string line = json::dump(report);  // keys sorted
        out_ << line << '\n' << std::flush;
    } catch (const std::exception&) {
        // No line; the verdict stands.
    }
    return passed;
}

std::int64_t captureFrameRateOption(const std::vector<std::string>& arguments) {
    const auto option = std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--capture-fps");
    if (option == arguments.end() || option + 1 == arguments.end()) return defaultRequestedFPS;
    std::string_view text = *(option + 1);
    const bool negative = !text.empty() && text.front() == '-';
    // The sign is taken off for the digit check and only a minus is put back, because from_chars
    // accepts no plus. So "+60" gives 60 and "-5" gives -5, while "+-5" fails the check and gives
    // the default.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return defaultRequestedFPS;
    // Read with the sign, so that the lowest 64-bit number still fits.
    std::string signedText(negative ? "-" : "");
    signedText += text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // Digits alone can still overflow: 99999999999999999999 passes the check above but does not
    // fit in 64 bits, so the default is returned.
    if (error != std::errc() || end != signedText.data() + signedText.size()) return defaultRequestedFPS;
    return value;
}

}  // namespace orvia
