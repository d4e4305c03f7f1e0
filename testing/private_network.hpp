#pragma once

namespace orvia::testing {

// Moves the calling process into a network namespace of its own with only a
// loopback interface, which is brought up. Programs it starts afterwards
// share it, so a test may run the host on its fixed ports while other tests
// do the same. Call it before the process starts any thread (a thread keeps
// the namespace it was born in). Returns false when the system does not
// allow it (no privilege for namespaces); nothing changes then.
bool enterPrivateNetwork();

}  // namespace orvia::testing
