#pragma once
#include <optional>
#include <string>

#include "core/orvia_error.hpp"
#include "session/ports/screen_locker.hpp"

namespace orvia::testing {

// Counts the locks it is asked for, or refuses them with `error`.
class FakeScreenLocker final : public ScreenLocker {
public:
    void lockScreen() override {
        if (error) throw OrviaError::invalid(*error);
        ++locks;
    }

    int locks = 0;
    std::optional<std::string> error;
};

}  // namespace orvia::testing
