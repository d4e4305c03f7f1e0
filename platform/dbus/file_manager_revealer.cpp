/*
 * Turns file paths into file URIs and asks the desktop's file manager, over D-Bus, to show them.
 * showItems builds the URIs on the caller's side, then moves them into work for the queue, where
 * call makes the blocking request on the proxy made in the constructor.
 */
#include "platform/dbus/file_manager_revealer.hpp"

#include <array>

#include "base/completion.hpp"
#include "base/log.hpp"

namespace orvia {

namespace {

const std::string fileManagerService = "org.freedesktop.FileManager1";
const std::string objectPath = "/org/freedesktop/FileManager1";
const std::string interfaceName = "org.freedesktop.FileManager1";

// Takes an unsigned char so that the bytes of non-ASCII UTF-8 text, 0x80 and above, match no range
// and get encoded.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

FileManagerRevealer::FileManagerRevealer(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)) {
    proxy_ = sdbus::createProxy(*connection_, fileManagerService, objectPath);
}

// The result may be null, so the caller must check it before use.
std::unique_ptr<FileRevealer> FileManagerRevealer::create() {
    try {
        return std::make_unique<FileManagerRevealer>(sdbus::createSessionBusConnection());
    } catch (const sdbus::Error& error) {
        Logger("Files").notice("The session bus is not available (" + error.getMessage() +
                               "); received files are not shown in the file manager.");
        return nullptr;
    }
}

FileManagerRevealer::~FileManagerRevealer() = default;

std::string FileManagerRevealer::fileURI(const std::filesystem::path& path) {
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string uri = "file://";
    for (const unsigned char c : path.string()) {
        if (isUnreserved(c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            // High half first: a space, 0x20, gives "%20", and the two UTF-8 bytes C3 A9 give
            // "%C3%A9".
            uri.push_back(digits[c >> 4]);
            uri.push_back(digits[c & 0x0f]);
        }
    }
    return uri;
}

Task<void> FileManagerRevealer::showItems(std::vector<std::filesystem::path> files) {
    std::vector<std::string> uris;
    for (const auto& file : files) uris.push_back(fileURI(file));
    auto work = [this, uris = std::move(uris)] { call(uris); };
    co_await runOn(queue_, std::move(work));
}

void FileManagerRevealer::call(const std::vector<std::string>& uris) {
    // No startup notification id: the file manager raises its own window.
    proxy_->callMethod("ShowItems")
        .onInterface(interfaceName)
        .withTimeout(timeoutMicroseconds)
        .withArguments(uris, std::string())
        .storeResultsTo();
}

}  // namespace orvia
