#pragma once
#include "files/library/finder_selection.hpp"

namespace orvia {

// No file manager on Linux tells other programs what is selected in it, so
// the selection is always empty.
class EmptyFinderSelection final : public FinderSelection {
public:
    std::vector<std::string> selectedPaths() override { return {}; }
};

}  // namespace orvia
