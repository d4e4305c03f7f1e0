#pragma once
#include <filesystem>

#include "core/identity/keychain.hpp"

namespace orvia {

// The keychain as files: each item is the file <root>/<service>/<account>
// holding exactly the item's bytes. Folders are created 0700, items 0600, and
// an item is replaced atomically (a new file written exclusively, synced, then
// renamed over the old one). Status numbers are errno values. Service and
// account names must be plain file names not starting with '.' (else EINVAL).
class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path root);

    // $XDG_DATA_HOME/orvia/keychain, with ~/.local/share when XDG_DATA_HOME is
    // unset or not absolute.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return root_; }

    std::optional<Bytes> read(const std::string& service, const std::string& account) override;
    void write(const std::string& service, const std::string& account, const Bytes& data) override;
    bool remove(const std::string& service, const std::string& account) override;
    // An exclusive flock on <root>/<service>/.lock.
    void withLock(const std::string& service, const std::function<void()>& work) override;

private:
    std::filesystem::path serviceFolder(const std::string& service) const;
    std::filesystem::path itemPath(const std::string& service, const std::string& account) const;

    std::filesystem::path root_;
};

}  // namespace orvia
