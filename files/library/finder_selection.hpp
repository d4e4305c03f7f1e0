#pragma once
#include <string>
#include <vector>

namespace orvia {

// What the user selected in the desktop's file manager.
class FinderSelection {
public:
    virtual ~FinderSelection() = default;
    // The absolute paths of the selected items, in selection order. Throws
    // OrviaError with the file manager's own message, or any other error when
    // the file manager could not be asked.
    virtual std::vector<std::string> selectedPaths() = 0;
};

}  // namespace orvia
