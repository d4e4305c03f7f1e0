#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "screen/input/input_service.hpp"

namespace orvia {

// The input service on the X display `display` ($DISPLAY when absent): XTEST
// for the pointer and the keyboard, _NET_ACTIVE_WINDOW for the application in
// front, posting only while `accessibility` is granted. Runs on `main`.
std::unique_ptr<InputService> makeX11InputService(Executor& main, std::function<bool()> accessibility,
                                                  std::optional<std::string> display = std::nullopt);

}  // namespace orvia
