#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/screen_video_format.hpp"

namespace orvia {

// The body of `enroll` (phone to Mac): a new phone answers an open pairing
// invitation.
struct Enrollment {
    std::string token;  // the `token` of the invitation being answered
    std::string name;   // the phone's name

    Enrollment() = default;
    // Cuts `name` to its first 128 characters; decoding keeps it whole.
    Enrollment(std::string token, std::string name);

    bool operator==(const Enrollment&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("token", &Enrollment::token), json::field("name", &Enrollment::name)};
    }
};

// The body of `hello` (phone to Mac) and of `enrolled` (Mac to phone, where only
// `name` is set). An unknown text in `supportedVideoCodecs` makes the whole body
// fail to decode.
struct Hello {
    std::optional<bool> supportsUtilityUpdates;
    std::optional<std::int64_t> utilityVersion;
    std::optional<bool> utilityOnly;
    std::string name;
    std::optional<std::int64_t> maximumFramesPerSecond;
    std::optional<std::vector<VideoCodec>> supportedVideoCodecs;
    std::optional<bool> supportsSessionHandoff;

    Hello() = default;
    // Cuts `name` to its first 128 characters; decoding keeps it whole and the
    // receiver applies its own limits.
    Hello(std::optional<bool> supportsUtilityUpdates, std::optional<std::int64_t> utilityVersion,
          std::optional<bool> utilityOnly, std::string name, std::optional<std::int64_t> maximumFramesPerSecond,
          std::optional<std::vector<VideoCodec>> supportedVideoCodecs,
          std::optional<bool> supportsSessionHandoff);

    // A hello that carries only a name, as the Mac sends in `enrolled`.
    static Hello named(std::string name);

    bool operator==(const Hello&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("supportsUtilityUpdates", &Hello::supportsUtilityUpdates),
                          json::field("utilityVersion", &Hello::utilityVersion),
                          json::field("utilityOnly", &Hello::utilityOnly),
                          json::field("name", &Hello::name),
                          json::field("maximumFramesPerSecond", &Hello::maximumFramesPerSecond),
                          json::field("supportedVideoCodecs", &Hello::supportedVideoCodecs),
                          json::field("supportsSessionHandoff", &Hello::supportsSessionHandoff)};
    }
};

// The body of `welcome` (Mac to phone): the tokens of a new session.
struct Welcome {
    std::optional<std::int64_t> utilityVersion;
    std::string session;  // the token that `attachVideo` presents
    std::uint16_t videoPort = 0;
    bool canControl = false;
    std::optional<std::string> resumeToken;
    std::optional<std::string> fileToken;

    bool operator==(const Welcome&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("utilityVersion", &Welcome::utilityVersion),
                          json::field("session", &Welcome::session),
                          json::field("videoPort", &Welcome::videoPort),
                          json::field("canControl", &Welcome::canControl),
                          json::field("resumeToken", &Welcome::resumeToken),
                          json::field("fileToken", &Welcome::fileToken)};
    }
};

// The body of `resumeSession` (phone to Mac): the resume token of an earlier
// `welcome`.
struct SessionResume {
    std::string token;

    bool operator==(const SessionResume&) const = default;

    static constexpr auto jsonFields() { return std::tuple{json::field("token", &SessionResume::token)}; }
};

// The body of `permissions` (Mac to phone): whether remote input is allowed.
struct PermissionState {
    bool canControl = false;

    bool operator==(const PermissionState&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("canControl", &PermissionState::canControl)};
    }
};

// The body of `attachVideo`, `attachFiles`, `attachAudio` and
// `attachMicrophone` (phone to Mac): the token that the attachment presents.
struct VideoAttachment {
    std::string session;

    bool operator==(const VideoAttachment&) const = default;

    static constexpr auto jsonFields() { return std::tuple{json::field("session", &VideoAttachment::session)}; }
};

// The phone's rule for the video frame rate it asks for.
struct StreamRate {
    // 1 when either value is 0 or negative; otherwise the smallest of the two
    // and 60.
    static std::int64_t negotiate(std::int64_t requested, std::int64_t supported);
};

}  // namespace orvia
