/*
 * Joins an input poster and a focus observer, made for the same executor and display, into one
 * RemoteInputService that uses that executor's clocks.
 */
#include "app/x11_input.hpp"

#include "platform/x11/x11_focus_observer.hpp"
#include "platform/x11/xtest_input_poster.hpp"
#include "screen/input/remote_input_service.hpp"

namespace orvia {

std::unique_ptr<InputService> makeX11InputService(Executor& main, std::function<bool()> accessibility,
                                                  std::optional<std::string> display) {
    // `display` is not moved: both calls need it, and argument evaluation order is unspecified.
    return std::make_unique<RemoteInputService>(XTestInputPoster::create(main, display),
                                                X11FocusObserver::create(main, display), std::move(accessibility),
                                                main.clocks());
}

}  // namespace orvia
