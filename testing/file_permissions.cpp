/*
 * Takes the capabilities that bypass file permissions from the calling thread for as long as an
 * object lives. The destructor gives back just the bits that the constructor took, so both must
 * run on the same thread.
 */
#include "testing/file_permissions.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvia::testing {
namespace {

// These are capabilities 1, 2 and 3, so the mask is 0xE and lies wholly in data[0], which covers 0
// to 31.
constexpr unsigned overriding =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// capget and capset act on the calling thread only (glibc has no wrapper).
bool readCapabilities(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2]) {
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool writeCapabilities(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2]) {
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

FilePermissionsBind::FilePermissionsBind() {
    __user_cap_header_struct header{};
    __user_cap_data_struct data[2]{};
    if (!readCapabilities(header, data)) return;
    lowered_ = data[0].effective & overriding;
    if (lowered_ == 0) {
        holds_ = true;
        return;
    }
    // Only the effective set shrinks; the permitted set keeps the bits, which is what lets the
    // destructor raise them again.
    data[0].effective &= ~lowered_;
    holds_ = writeCapabilities(header, data);
    // Nothing was taken, so the destructor must have nothing to restore.
    if (!holds_) lowered_ = 0;
}

FilePermissionsBind::~FilePermissionsBind() {
    if (lowered_ == 0) return;
    __user_cap_header_struct header{};
    __user_cap_data_struct data[2]{};
    if (!readCapabilities(header, data)) return;
    data[0].effective |= lowered_;
    writeCapabilities(header, data);
}

}  // namespace orvia::testing
