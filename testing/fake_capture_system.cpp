/*
 * Fakes screen capture and window activation in memory. Each stream made shares a record with the
 * capture system, which the stream marks when started or stopped and through which a test pushes
 * samples or an end. One mutex covers the content, the fetch count, the record list and those
 * marks, while callbacks run outside it. The window side has no lock: it answers from a map of
 * windows and logs its actions as text.
 */
#include "testing/fake_capture_system.hpp"

#include <stdexcept>

namespace orvia {
namespace {

class FakeStream final : public CaptureStream {
public:
    // The mutex is the capture system's own, held by reference, so the system must outlive its
    // streams.
    FakeStream(std::shared_ptr<FakeCaptureSystem::StreamRecord> record, std::mutex& mutex,
               std::optional<std::string> startError)
        : record_(std::move(record)), mutex_(mutex), startError_(std::move(startError)) {}
    void start() override {
        // Throws before the mark, so a stream that failed to start still has started false.
        if (startError_) throw std::runtime_error(*startError_);
        std::lock_guard held(mutex_);
        record_->started = true;
    }
    void stop() override {
        std::lock_guard held(mutex_);
        record_->stopped = true;
    }

private:
    std::shared_ptr<FakeCaptureSystem::StreamRecord> record_;
    std::mutex& mutex_;
    std::optional<std::string> startError_;
};

}  // namespace

void FakeCaptureSystem::setContent(ShareableContent content) {
    std::lock_guard held(mutex_);
    content_ = std::move(content);
}

ShareableContent FakeCaptureSystem::content() const {
    std::lock_guard held(mutex_);
    return content_;
}

int FakeCaptureSystem::fetches() const {
    std::lock_guard held(mutex_);
    return fetches_;
}

ShareableContent FakeCaptureSystem::shareableContent() {
    // Runs before the lock is taken, because the callback may call setContent, which locks the
    // same non-recursive mutex.
    if (onFetch) onFetch(*this);
    std::lock_guard held(mutex_);
    // Counted before the error check, so failed fetches count too.
    ++fetches_;
    if (contentError) throw std::runtime_error(*contentError);
    return content_;
}

std::unique_ptr<CaptureStream> FakeCaptureSystem::makeStream(const CaptureFilter& filter,
                                                             const CaptureStreamConfiguration& configuration,
                                                             CaptureStreamOutput output) {
    auto record = std::make_shared<StreamRecord>(StreamRecord{filter, configuration, std::move(output)});
    std::lock_guard held(mutex_);
    streams_.push_back(record);
    // The stream takes the startError of this moment; changing it later affects new streams only.
    return std::make_unique<FakeStream>(record, mutex_, startError);
}

std::vector<std::shared_ptr<FakeCaptureSystem::StreamRecord>> FakeCaptureSystem::streams() const {
    std::lock_guard held(mutex_);
    return streams_;
}

void FakeCaptureSystem::deliver(std::size_t stream, CaptureSample sample) {
    // An index with no stream throws std::out_of_range.
    const auto record = streams().at(stream);
    record->output.sampleQueue->post(
        [onSample = record->output.onSample, sample = std::move(sample)]() mutable { onSample(std::move(sample)); });
}

void FakeCaptureSystem::deliverPicture(std::size_t stream, int width) {
    VideoPicture picture;
    picture.width = width;
    picture.height = 2;
    // Four bytes per pixel and two rows: width 3 gives 12 bytes per row and a zeroed buffer of 24.
    // The width must not be negative, and the buffer size has to follow the height.
    picture.bytesPerRow = static_cast<std::size_t>(width) * 4;
    picture.pixels = std::shared_ptr<const std::uint8_t[]>(new std::uint8_t[picture.bytesPerRow * 2]());
    deliver(stream, CaptureSample{static_cast<int>(CaptureFrameStatus::complete), std::move(picture)});
}

void FakeCaptureSystem::stopByItself(std::size_t stream, const std::string& error) {
    // Runs onStop directly on the calling thread, not on the sample queue, and leaves the record's
    // stopped mark alone.
    streams().at(stream)->output.onStop(CaptureEnd::failed(error));
}

void FakeWindowActivation::activateApplication(std::int32_t processID) {
    noteCall();
    calls.push_back("activate " + std::to_string(processID));
}

void FakeWindowActivation::setApplicationFrontmost(std::int32_t processID) {
    noteCall();
    calls.push_back("frontmost " + std::to_string(processID));
}

std::optional<std::vector<AccessibilityElement>> FakeWindowActivation::applicationWindows(std::int32_t processID) {
    noteCall();
    calls.push_back("windows " + std::to_string(processID));
    std::vector<AccessibilityElement> elements;
    // An unknown process gains an empty entry in the map, so the answer is an empty list, not
    // nullopt.
    for (const auto& window : windows[processID]) elements.push_back(window.element);
    return elements;
}

// Searches the windows of all processes; the pointer holds until the test changes the map.
const FakeWindowActivation::Window* FakeWindowActivation::find(const AccessibilityElement& element) const {
    for (const auto& [pid, list] : windows)
        for (const auto& window : list)
            if (window.element == element) return &window;
    return nullptr;
}

std::optional<std::string> FakeWindowActivation::windowTitle(const AccessibilityElement& element) {
    noteCall();
    const Window* window = find(element);
    if (!window) return std::nullopt;
    return window->title;
}

std::optional<ScreenRect> FakeWindowActivation::accessibilityFrame(const AccessibilityElement& element) {
    noteCall();
    const Window* window = find(element);
    if (!window) return std::nullopt;
    return window->frame;
}

void FakeWindowActivation::raiseWindow(std::int32_t, const AccessibilityElement& element) {
    noteCall();
    calls.push_back("raise " + std::to_string(element.handle));
    // Runs after the log entry, even for an element that is not in the map.
    if (onRaise) onRaise(element);
}

void FakeWindowActivation::openApplication(const std::string& url) {
    noteCall();
    calls.push_back("open " + url);
    // The call is logged before the throw, so a failed open is still visible.
    if (openError) throw std::runtime_error(*openError);
}

}  // namespace orvia
