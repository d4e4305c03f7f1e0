#pragma once
#include "base/uuid.hpp"
#include "files/library/host_file_library.hpp"

namespace orvia {

// Files that the Mac user offered to the phone.
class HostFileOffers {
public:
    virtual ~HostFileOffers() = default;

    virtual bool isOffered(const Uuid& id) const = 0;
    virtual HostFileLibrary& library() = 0;
};

}  // namespace orvia
