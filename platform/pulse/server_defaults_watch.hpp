#pragma once
#include <optional>
#include <string>

namespace orvia {

// The audio server's default sink and source, by name.
struct ServerDefaults {
    std::string sink;
    std::string source;

    bool operator==(const ServerDefaults&) const = default;
};

// The server's defaults as this connection last heard them, and which of the
// two a newer reading changes. Every reading on the connection is passed in,
// in the order the server answered: the answers to its change events and the
// direct reads of callers alike. A value kept from change events alone can be
// older than what a caller has just read (the server moved on and back
// between two events), and the change that follows would then compare equal
// to it and go unheard.
class ServerDefaultsWatch {
public:
    struct Changes {
        bool output = false;
        bool input = false;
    };

    Changes saw(const ServerDefaults& seen) {
        Changes changes{!last_ || last_->sink != seen.sink, !last_ || last_->source != seen.source};
        last_ = seen;
        return changes;
    }
    void forget() { last_.reset(); }
    const std::optional<ServerDefaults>& last() const { return last_; }

private:
    std::optional<ServerDefaults> last_;
};

}  // namespace orvia
