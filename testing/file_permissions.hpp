#pragma once

namespace orvia::testing {

// While it lives, file permissions bind the calling thread and the threads it
// starts even when the tests run as root: the capabilities that override
// them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) are lowered from
// the thread's effective set, and raised again at the end. Threads started
// before keep theirs. Without those capabilities it changes nothing.
class FilePermissionsBind {
public:
    FilePermissionsBind();
    ~FilePermissionsBind();
    FilePermissionsBind(const FilePermissionsBind&) = delete;
    FilePermissionsBind& operator=(const FilePermissionsBind&) = delete;

    // Whether permissions bind this thread now (false only if the lowering failed).
    bool holds() const { return holds_; }

private:
    unsigned lowered_ = 0;  // effective bits of the first capability word taken away
    bool holds_ = false;
};

}  // namespace orvia::testing
