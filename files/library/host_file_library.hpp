#pragma once
#include <set>
#include <string>

namespace orvia {

// The folders of the Mac that paired phones may browse.
class HostFileLibrary {
public:
    virtual ~HostFileLibrary() = default;

    // Pins of the phones that may browse the Mac's files.
    virtual std::set<std::string> allowedPeers() const = 0;
    virtual void allowPeer(const std::string& pin) = 0;
    virtual void revokePeer(const std::string& pin) = 0;
};

}  // namespace orvia
