#pragma once
#include <filesystem>

namespace orvia {

// The user's home folder: $HOME when it is absolute, else the password
// database's entry of the user; "/" when neither gives one.
std::filesystem::path homeFolder();

}  // namespace orvia
