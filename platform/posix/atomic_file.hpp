#pragma once
#include <sys/types.h>

#include <cstddef>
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
// errno, and the step that failed). The writer holds a lock on its temporary
// until the rename, which tells a living writer's temporary from a leftover.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

// Removes the temporaries that writers of `file` left beside it when they
// were killed mid-write (".<name>.XXXXXX" in its folder; with an empty
// `fileName`, those of every file in `folder`). A temporary that a living
// writer still holds is left alone, and nothing else is touched. Answers how
// many were removed; a folder that cannot be read counts as holding none.
std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& folder, std::string_view fileName = {});

// Whether `entry` is the name of a temporary of `writeFileAtomically` for the
// file named `fileName` (for any file when `fileName` is empty).
bool isAtomicWriteTemporary(std::string_view entry, std::string_view fileName = {});

// Flushes a folder's entries (after a rename or an unlink in it) to the disk.
// The change has happened either way: a folder that cannot be synced is
// ignored.
void syncFolder(const std::filesystem::path& folder);

}  // namespace orvia
