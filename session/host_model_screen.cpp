// The host model's side of screen sharing: the capture sources the phone
// chooses from.
#include "session/host_model.hpp"

namespace orvia {

void HostModel::refreshCaptureSources() {
    // One refresh at a time, and at most one a second.
    if (screen_.catalogTask.valid() && !screen_.catalogTask.done()) return;
    if (!(clocks_.uptime() - screen_.lastCatalogRefresh > catalogRefreshInterval)) return;
    screen_.lastCatalogRefresh = clocks_.uptime();
    std::optional<Uuid> controllerID;
    if (session_.controller) controllerID = session_.controller->id();
    screen_.catalogTask = spawn(main_, [weak = weak_from_this(), controllerID] { return sendCaptureCatalog(weak, controllerID); });
}

Task<void> HostModel::sendCaptureCatalog(std::weak_ptr<HostModel> model, std::optional<Uuid> controllerID) {
    std::shared_ptr<CaptureEngine> capture;
    if (auto self = model.lock()) capture = self->capture_;
    if (!capture) co_return;
    std::vector<CaptureSource> sources;
    try {
        sources = co_await capture->listCaptureSources(sourceIconLookup(model));
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // Nothing is sent; the phone may ask again.
        if (auto self = model.lock()) self->log_.info(std::string("Capture sources unavailable: ") + error.what());
        co_return;
    }
    auto self = model.lock();
    if (!self) co_return;
    std::optional<Uuid> current;
    if (self->session_.controller) current = self->session_.controller->id();
    if (current != controllerID) co_return;  // another phone now: not its list
    self->publish(&HostState::sources, sources);
    if (self->session_.controller) self->session_.controller->sendValue(MessageKind::catalog, sources);
}

std::function<std::optional<std::string>(const std::string&)> HostModel::sourceIconLookup(
    std::weak_ptr<HostModel> model) {
    return [model](const std::string& bundleURL) -> std::optional<std::string> {
        auto self = model.lock();
        if (!self) return std::nullopt;
        return self->utilities_.sourceIcons->sourceIconID(bundleURL);
    };
}

}  // namespace orvia
