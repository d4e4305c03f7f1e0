/*
 * Supplies the service factories that work without a display: a file store, a file revealer and a
 * capture engine that refuses to start. The caller can replace single factories in the returned
 * set, as the host does with the capture engine when it runs on a display.
 */
#include "app/standin_services.hpp"

#include <exception>
#include <map>

#include "core/orvia_error.hpp"
#include "files/incoming_files.hpp"
#include "platform/dbus/file_manager_revealer.hpp"

namespace orvia {

namespace {

constexpr const char* noDisplay = "No display is available.";

// Fills both capture roles with one object that has no state. Starting reports a failed end as its
// result, while listing the sources throws; stopping does nothing and succeeds.
class StandInCapture final : public CaptureEngine, public CaptureSelectionGeometry {
public:
    Task<std::optional<CaptureEnd>> start(CaptureRequest) override { co_return CaptureEnd::failed(noDisplay); }
    Task<void> stop() override { co_return; }
    Task<std::vector<CaptureSource>> listCaptureSources(
        std::function<std::optional<std::string>(const std::string&)>) override {
        throw OrviaError::invalid(noDisplay);
        // Never reached, but the co_return makes this function a coroutine, so that the error
        // travels through the Task instead of being thrown by a plain call.
        co_return std::vector<CaptureSource>{};
    }
    int targetFrameRate() const override { return 60; }
    bool usesLowLatencyRateControl() const override { return false; }
    void requestKeyframe() override {}
    void scheduleSubmit() override {}
    std::uint32_t generation() const override { return 0; }
    std::optional<std::int32_t> selectedPID() const override { return std::nullopt; }
    void clearInputDragWindow() override {}
    std::optional<ScreenRect> selectedWindowBounds() override { return std::nullopt; }
    // Nothing is shared, so no command is ever placed.
    std::optional<ScreenRect> inputGeometry(const InputCommand&, bool) override { return std::nullopt; }
};


}  // namespace

HostServiceFactories standInServices() {
    HostServiceFactories factories;
    factories.incomingFiles = [](const std::filesystem::path& directory) {
        return std::make_unique<files::IncomingFiles>(directory);
    };
    factories.fileRevealer = [] { return FileManagerRevealer::create(); };
    factories.captureEngine = [](CaptureSinks) {
        auto capture = std::make_shared<StandInCapture>();
        // Both ports share ownership of the same object, which lives until the last of them is
        // released.
        return CapturePorts{capture, capture};
    };
    return factories;
}

}  // namespace orvia
