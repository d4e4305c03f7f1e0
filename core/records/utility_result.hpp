#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "core/json/json.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/remote_files.hpp"
#include "core/records/utility_app.hpp"
#include "core/records/utility_status.hpp"

namespace orvia {

// The body of `utilityResult`: the answer to one `UtilityRequest` (same id), or
// an unsolicited status push. Each action's payload has a field of its own.
struct UtilityResult {
    // The id of every result that answers no request (all zero bits).
    static const Uuid& unsolicitedID();

    Uuid id;
    std::optional<std::string> error;  // refusal or failure text, shown by the phone
    std::optional<UtilityStatus> status;
    std::optional<std::string> text;  // clipboard text
    std::optional<std::vector<UtilityApp>> apps;
    std::optional<std::string> videoToken;  // channel token of startScreen, audioStart, microphoneStart
    std::optional<Uuid> audioStream;
    std::optional<std::vector<FileOffer>> offeredFiles;
    std::optional<RemoteFilePage> filePage;
    std::optional<Bytes> filePreviewData;
    std::optional<bool> fileAccessGranted;
    std::optional<FileOffer> fileOffer;
    std::optional<FileChunk> fileChunk;
    std::optional<FileFinish> fileFinish;
    std::optional<bool> pasteSent;
    std::optional<Bytes> iconPNG;

    UtilityResult() = default;
    explicit UtilityResult(Uuid id, std::optional<std::string> error = std::nullopt,
                           std::optional<UtilityStatus> status = std::nullopt,
                           std::optional<std::string> text = std::nullopt,
                           std::optional<std::vector<UtilityApp>> apps = std::nullopt,
                           std::optional<std::string> videoToken = std::nullopt,
                           std::optional<Bytes> iconPNG = std::nullopt)
        : id(id),
          error(std::move(error)),
          status(std::move(status)),
          text(std::move(text)),
          apps(std::move(apps)),
          videoToken(std::move(videoToken)),
          iconPNG(std::move(iconPNG)) {}

    // Length in bytes of this result's JSON body, or none when it cannot be
    // encoded (a non-finite number, for one).
    std::optional<std::size_t> encodedSize() const;
    // Whether the result can be encoded within the `utilityResult` body limit
    // (131,072 bytes; a body of exactly that size fits).
    bool fitsMessageBody() const;

    bool operator==(const UtilityResult&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("id", &UtilityResult::id),
            json::field("error", &UtilityResult::error),
            json::field("status", &UtilityResult::status),
            json::field("text", &UtilityResult::text),
            json::field("apps", &UtilityResult::apps),
            json::field("videoToken", &UtilityResult::videoToken),
            json::field("audioStream", &UtilityResult::audioStream),
            json::field("offeredFiles", &UtilityResult::offeredFiles),
            json::field("filePage", &UtilityResult::filePage),
            json::field("filePreviewData", &UtilityResult::filePreviewData),
            json::field("fileAccessGranted", &UtilityResult::fileAccessGranted),
            json::field("fileOffer", &UtilityResult::fileOffer),
            json::field("fileChunk", &UtilityResult::fileChunk),
            json::field("fileFinish", &UtilityResult::fileFinish),
            json::field("pasteSent", &UtilityResult::pasteSent),
            json::field("iconPNG", &UtilityResult::iconPNG),
        };
    }
};

}  // namespace orvia
