#pragma once
#include <functional>
#include <utility>

#include "session/host_state.hpp"

namespace orvia {

// A topic's hand on the published `HostState`: it assigns the topic's own
// fields and reads the state, through the model, which reports every
// assignment. Without a model (gone, or none bound) it reads a default
// state and assigns nothing.
class StatePublisher {
public:
    using Assign = std::function<void(const std::function<void(HostState&)>&)>;
    using Read = std::function<const HostState*()>;

    StatePublisher() = default;
    StatePublisher(Assign assign, Read read) : assign_(std::move(assign)), read_(std::move(read)) {}

    template <class T>
    void operator()(T HostState::*field, T value) const {
        if (assign_) assign_([&](HostState& state) { state.*field = std::move(value); });
    }
    const HostState& state() const {
        static const HostState none;
        const HostState* current = read_ ? read_() : nullptr;
        return current ? *current : none;
    }

private:
    Assign assign_;
    Read read_;
};

}  // namespace orvia
