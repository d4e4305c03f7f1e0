#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "core/channel/transport.hpp"
#include "core/identity/keychain.hpp"
#include "files/incoming_files_port.hpp"
#include "files/library/host_file_offers.hpp"
#include "screen/capture/capture_engine.hpp"
#include "screen/cursor/cursor_source.hpp"
#include "screen/input/input_service.hpp"
#include "services/audio/host_audio.hpp"
#include "services/microphone/host_microphone.hpp"
#include "services/microphone/microphone_installer.hpp"
#include "services/utilities/utility_ports.hpp"
#include "session/ports/file_revealer.hpp"
#include "session/ports/permissions.hpp"
#include "session/ports/screen_locker.hpp"
#include "session/ports/service_advertiser.hpp"
#include "session/ports/system_observer.hpp"

namespace orvia {

// How the host creates the services it owns. The program passes the real
// ones; tests pass fakes.
struct HostServiceFactories {
    // The files offered to the phone and the library of folders available to
    // it, which the Controls services are given too.
    std::function<std::shared_ptr<HostFileOffers>(bool allowsSideEffects)> fileOffers;
    // The Controls services, one port for each of their users.
    std::function<UtilityPorts(bool allowsSideEffects, std::shared_ptr<HostFileOffers> files)> utilities;
    // The device of the virtual microphone, used whenever side effects are allowed.
    std::function<std::shared_ptr<MicrophoneDevice>()> systemMicrophoneDevice;
    std::function<std::unique_ptr<HostMicrophone>(std::shared_ptr<MicrophoneDevice> device)> microphone;
    // Sets the virtual microphone up; optional (none: no package to open).
    std::function<std::unique_ptr<MicrophoneInstaller>()> microphoneInstaller;
    std::function<std::unique_ptr<HostAudio>()> audio;
    std::function<std::unique_ptr<IncomingFiles>(const std::filesystem::path& directory)> incomingFiles;
    std::function<std::unique_ptr<FileRevealer>()> fileRevealer;
    // The capture engine over the sinks it delivers to, with its selection.
    std::function<CapturePorts(CaptureSinks sinks)> captureEngine;
    std::function<std::unique_ptr<InputService>()> inputService;
    // The desktop's pointer for the cursor clock; without one no cursor is sent.
    std::function<std::unique_ptr<CursorSource>()> cursorSource;
};

// Everything the host model takes from its surroundings. Every member is
// required.
struct HostEnvironment {
    Executor* main = nullptr;  // the main executor; also gives the clocks
    std::shared_ptr<Keychain> keychain;
    // Where the keychain is written while the host runs (each write waits
    // for the disk), off the main executor; serial. It drains before the
    // program ends, so that a write asked before a quit is not lost.
    Executor* keychainQueue = nullptr;
    std::shared_ptr<Transport> transport;  // creates the two TLS listeners
    std::shared_ptr<ServiceAdvertiser> advertiser;
    std::shared_ptr<SystemObserver> systemObserver;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<ScreenLocker> screenLocker;  // the Controls action `lock`
    // The machine's name as shown to people, when it has one.
    std::function<std::optional<std::string>()> hostDisplayName;
    // The address written into pairing invitations.
    std::function<std::string()> localHostAddress;
    // The user's Downloads folder.
    std::function<std::filesystem::path()> downloadsDirectory;
    HostServiceFactories services;
    // Diagnostic lines on standard output ("--diagnose-session").
    bool diagnostics = false;
};

// The constructor's arguments, with the values the application passes.
struct HostOptions {
    std::uint16_t controlPort = 47470;
    std::uint16_t videoPort = 47471;
    std::string service = "dev.lantrevo.orvia.mac";  // keychain service of the vault
    bool allowsSideEffects = true;
    std::optional<std::filesystem::path> directory;  // received files; absent: Downloads
    bool revealReceivedFiles = true;
    std::shared_ptr<MicrophoneDevice> device;  // used only without side effects
};

}  // namespace orvia
