#pragma once
#include <filesystem>
#include <vector>

#include "base/task.hpp"

namespace orvia {

// Shows files in the desktop's file manager: their folder opened, the files
// selected, and the file manager brought to the front.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;

    // Asks the file manager to show `files`; ends once it has answered. Fails
    // when it cannot be reached.
    virtual Task<void> showItems(std::vector<std::filesystem::path> files) = 0;
};

}  // namespace orvia
