#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace orvia {

// Creates each missing folder of `path` with mode 0700. Throws
// std::system_error (the errno, and the folder that could not be made).
void makePrivateFolders(const std::filesystem::path& path);

// Replaces `file` with `bytes` so that a reader sees either the old file or
// the new one whole, even across a crash: an exclusive temporary beside it
// (".<name>.XXXXXX"), given `mode`, written, synced, renamed over `file`, then
// the folder synced. The folder must exist. On failure the temporary is
// removed, `file` is left as it was and std::system_error is thrown (the
// errno, and the step that failed).
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

// Flushes a folder's entries (after a rename or an unlink in it) to the disk.
// The change has happened either way: a folder that cannot be synced is
// ignored.
void syncFolder(const std::filesystem::path& folder);

}  // namespace orvia
