/*
 * Decides the setup state from two sources, asked in order: first the live device through
 * deviceFound_, then the manifest on disk. detectSetupState reaches installed() when no device
 * answers, and installed() runs isInstalled through manifest_, the stamped cache of its last
 * result.
 */
#include "services/microphone/microphone_setup.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>

namespace orvia {

namespace {

constexpr std::size_t largestManifest = 65'536;

bool isText(const nlohmann::json& object, const char* key, const char* expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get<std::string>() == expected;
}

}  // namespace

MicrophoneSetup::MicrophoneSetup(std::function<bool()> deviceFound, std::filesystem::path driverFolder,
                                 const Clocks& clocks)
    : deviceFound_(std::move(deviceFound)), driverFolder_(std::move(driverFolder)), manifest_(clocks) {}

std::filesystem::path MicrophoneSetup::manifestPath(const std::filesystem::path& driverFolder) {
    return driverFolder / "Contents" / "manifest.json";
}

bool MicrophoneSetup::isInstalled(const std::filesystem::path& driverFolder) {
    std::ifstream file(manifestPath(driverFolder), std::ios::binary);
    if (!file) return false;
    // The buffer is one byte over the limit so that an oversized file shows itself: 65,536 bytes
    // pass, while a count of 65,537 is refused. A shorter file sets the end and fail bits on this
    // read, so bad() is tested instead of the stream as a whole.
    std::string text(largestManifest + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad() || file.gcount() > static_cast<std::streamsize>(largestManifest)) return false;
    text.resize(static_cast<std::size_t>(file.gcount()));
    // With exceptions turned off, broken JSON comes back as a discarded value.
    const auto manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return false;
    return isText(manifest, "CFBundleIdentifier", bundleIdentifier) && isText(manifest, "CFBundleVersion", bundleVersion);
}

MicrophoneSetupState MicrophoneSetup::detectSetupState() const {
    if (deviceFound_ && deviceFound_()) return MicrophoneSetupState::ready;
    return installed() ? MicrophoneSetupState::restartNeeded : MicrophoneSetupState::notInstalled;
}

bool MicrophoneSetup::installed() const {
    return manifest_.get(manifestPath(driverFolder_), [&] { return isInstalled(driverFolder_); });
}

}  // namespace orvia
