#pragma once
// Records of file transfer: the bodies of the file-channel messages (upload,
// phone to Mac) and the download payloads of Controls results (Mac to phone).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The announcement of one file.
struct FileOffer {
    // The largest file that can be offered, in bytes (1 GiB).
    static constexpr std::int64_t maximumSize = 1'073'741'824;
    // The longest name, in UTF-8 bytes.
    static constexpr std::size_t maximumNameBytes = 240;
    static constexpr std::string_view invalidText = "Choose a file up to 1 GB with a regular filename.";

    Uuid id;
    std::string name;
    std::int64_t size = 0;
    // Upload only: the phone reveals the whole batch itself with `revealFiles`.
    std::optional<bool> revealAfterBatch;

    // Throws OrviaError(invalidText) when the size exceeds `maximumSize` (or is
    // negative), or the name is not a plain, visible file name.
    void validate() const;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &FileOffer::id), json::field("name", &FileOffer::name),
                          json::field("size", &FileOffer::size),
                          json::field("revealAfterBatch", &FileOffer::revealAfterBatch)};
    }
    bool operator==(const FileOffer&) const = default;
};

// One piece of a file's content; chunks are consecutive from offset 0.
struct FileChunk {
    // The most data one chunk carries, in bytes.
    static constexpr std::size_t maximumSize = 49'152;

    Uuid id;
    std::int64_t offset = 0;
    Bytes data;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &FileChunk::id), json::field("offset", &FileChunk::offset),
                          json::field("data", &FileChunk::data)};
    }
    bool operator==(const FileChunk&) const = default;
};

// The end of a file: its SHA-256 as 64 lowercase hexadecimal characters,
// compared by the receiver as text.
struct FileFinish {
    Uuid id;
    std::string sha256;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &FileFinish::id), json::field("sha256", &FileFinish::sha256)};
    }
    bool operator==(const FileFinish&) const = default;
};

// The Mac's answer to each offer, chunk and finish on a file channel.
struct FileReceipt {
    Uuid id;
    std::int64_t received = 0;
    std::optional<std::string> savedName;  // only after a successful finish
    std::optional<std::string> error;      // only in an error receipt

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &FileReceipt::id), json::field("received", &FileReceipt::received),
                          json::field("savedName", &FileReceipt::savedName),
                          json::field("error", &FileReceipt::error)};
    }
    bool operator==(const FileReceipt&) const = default;
};

// The body of `revealFiles`: transfer ids of recently received files.
struct FileReveal {
    std::vector<Uuid> ids;

    static constexpr auto jsonFields() { return std::tuple{json::field("ids", &FileReveal::ids)}; }
    bool operator==(const FileReveal&) const = default;
};

// The body of `downloadsStatus`: the state of the Downloads folder.
struct DownloadsStatus {
    enum class State { checking, available, denied };

    State state = State::checking;

    // The state named by `text` ("checking", "available", "denied"), exactly.
    static std::optional<State> stateFromText(std::string_view text);
    static std::string_view text(State state);

    static constexpr auto jsonFields() { return std::tuple{json::field("state", &DownloadsStatus::state)}; }
    bool operator==(const DownloadsStatus&) const = default;
};

// The Downloads folder may not be written. Kept apart from every other failure
// so that the phone can be told "denied"; what() is the user-facing text.
class DownloadsAccessError : public std::runtime_error {
public:
    enum class Case { denied };
    static constexpr std::string_view deniedText =
        "On your Mac, allow Orvia to access Downloads, then send again. If you previously denied access, "
        "enable Orvia under System Settings \u2192 Privacy & Security \u2192 Files and Folders.";

    explicit DownloadsAccessError(Case c = Case::denied);
    Case errorCase() const { return case_; }
    std::string description() const { return what(); }

private:
    Case case_;
};

}  // namespace orvia

template <>
struct orvia::json::EnumNames<orvia::DownloadsStatus::State> {
    using State = orvia::DownloadsStatus::State;
    static constexpr std::array cases{std::pair{State::checking, std::string_view("checking")},
                                      std::pair{State::available, std::string_view("available")},
                                      std::pair{State::denied, std::string_view("denied")}};
};
