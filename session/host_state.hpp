#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records/capture_source.hpp"
#include "core/records/peer_record.hpp"
#include "session/pairing/qr_code.hpp"
#include "services/microphone/host_microphone.hpp"

namespace orvia {

// What the host shows: the state that the main window and the status menu
// follow. The host model assigns it on its main executor only and reports
// every assignment through its change callback.
struct HostState {
    std::string status;
    std::vector<PeerRecord> peers;
    std::optional<std::string> invitation;  // text of the open pairing invitation
    std::optional<GrayImage> qr;            // that text as a QR code
    std::optional<std::string> pendingName;    // phone waiting for pairing approval
    std::optional<std::string> connectedName;  // the connected controller
    std::vector<CaptureSource> sources;
    bool captureAllowed = false;  // Screen Recording granted
    bool controlAllowed = false;  // Accessibility granted
    std::vector<std::filesystem::path> receivedFiles;
    bool receivingFile = false;
    bool phoneMicrophoneActive = false;
    bool showingMicrophoneSetup = false;
    bool microphoneEnabled = false;
    MicrophoneSetupState microphoneSetup = MicrophoneSetupState::notInstalled;
    std::int64_t offeredFileCount = 0;
    bool showingFileLibrary = false;

    bool operator==(const HostState&) const = default;
};

}  // namespace orvia
