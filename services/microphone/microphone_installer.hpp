#pragma once

namespace orvia {

// What sets the virtual microphone up: the plug-in that comes with the
// program, and opening it for the user to install.
class MicrophoneInstaller {
public:
    virtual ~MicrophoneInstaller() = default;

    // Whether the program carries the plug-in.
    virtual bool hasPackage() = 0;
    // Opens it; false when that failed.
    virtual bool open() = 0;
};

}  // namespace orvia
