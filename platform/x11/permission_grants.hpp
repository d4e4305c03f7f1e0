#pragma once
#include <filesystem>
#include <string_view>

namespace orvia {

// The user's grants to the host, kept as one JSON object of Booleans
// ({"screenRecording": true, "accessibility": true}); a missing key, or a
// value other than true, is not granted.
class PermissionGrantsFile {
public:
    static constexpr std::string_view screenRecording = "screenRecording";
    static constexpr std::string_view accessibility = "accessibility";

    explicit PermissionGrantsFile(std::filesystem::path path);

    // $XDG_CONFIG_HOME/orvia/permissions.json, with ~/.config when
    // XDG_CONFIG_HOME is unset or not absolute.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return path_; }

    // Whether `key` is recorded as granted. A missing, unreadable or malformed
    // file grants nothing.
    bool granted(std::string_view key) const;

    // Records `key` as granted, keeping the file's other keys. The folder is
    // made 0700 and the file, 0600, is replaced atomically. Throws
    // std::system_error when it cannot be written.
    void grant(std::string_view key) const;

private:
    std::filesystem::path path_;
};

}  // namespace orvia
