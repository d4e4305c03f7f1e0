#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace orvia {

// Application locations by icon id, for the icons of the applications that
// the host lists (audio sources, shared windows, the media player); the
// Controls action `appIcon` looks ids up here. Main executor only.
class SourceIconRegistry {
public:
    virtual ~SourceIconRegistry() = default;

    // A stable id for an application's icon, by the application's location;
    // none once the registry is full.
    virtual std::optional<std::string> sourceIconID(const std::string& applicationLocation) = 0;
    virtual std::size_t sourceIconCount() const = 0;
    // Records the location under an id the caller chose (an audio source's).
    virtual void addSourceIcon(const std::string& iconID, const std::string& applicationLocation) = 0;
};

// The registry of a session, at most 512 ids; emptied when the session ends.
class SourceIcons final : public SourceIconRegistry {
public:
    static constexpr std::size_t maximumSourceIcons = 512;

    std::optional<std::string> sourceIconID(const std::string& applicationLocation) override;
    std::size_t sourceIconCount() const override { return icons_.size(); }
    void addSourceIcon(const std::string& iconID, const std::string& applicationLocation) override;

    std::optional<std::string> location(const std::string& iconID) const;
    void clear() { icons_.clear(); }

private:
    std::map<std::string, std::string> icons_;
};

}  // namespace orvia
