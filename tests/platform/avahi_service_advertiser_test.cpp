#include "platform/avahi/avahi_service_advertiser.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "session/control_service.hpp"
#include "testing/child_process.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::programExists;
using testing::runProgram;
using testing::waitUntil;

// Set in the copy of this test program that runs inside a private network
// namespace; names the folder for the private bus and daemon.
constexpr const char* namespaceFolderVariable = "ORVIA_AVAHI_NAMESPACE_FOLDER";

const std::string pin = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(AvahiServiceAdvertiserTest, WithoutADaemonFallsBackToNothingAndLogsOnce) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string previousAddress = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvia-test-bus", 1);
    std::vector<std::string> lines;
    const auto previousSink = setLogSink([&](const LogRecord& record) {
        if (record.category == "Advertising") lines.emplace_back(record.message);
    });

    auto advertiser = AvahiServiceAdvertiser::create();
    advertiser->advertise(controlServiceDescription(pin, std::string("Studio"), 47470));
    advertiser->stop();

    setLogSink(previousSink);
    if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress.c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_NE(dynamic_cast<NoopServiceAdvertiser*>(advertiser.get()), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not advertised"), std::string::npos) << lines[0];
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string browse() {
    return runProgram({"avahi-browse", "--resolve", "--parsable", "--terminate", "_orvia._tcp"}, 10).output;
}

// Whether one resolved line carries the instance, address, port and both TXT entries.
bool announced(const std::string& output) {
    const std::string resolved =
        "=;orvia0;IPv4;Orvia-0123456789abcdef;_orvia._tcp;local;orvia-test.local;10.77.0.1;47470;";
    const auto start = output.find(resolved);
    if (start == std::string::npos) return false;
    const std::string line = output.substr(start, output.find('\n', start) - start);
    return line.find("\"name=Studio\"") != std::string::npos && line.find("\"pin=" + pin + "\"") != std::string::npos;
}

// Inside the private namespaces: folder holds the private bus and daemon.
void announceInsidePrivateNamespace(const fs::path& folder) {

    // A link that exists only in this namespace, and a private /run for the
    // daemon's pid file.
    const std::vector<std::vector<std::string>> setup{
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "orvia0", "type", "veth", "peer", "name", "orvia1"},
        {"ip", "link", "set", "orvia0", "multicast", "on", "up"},
        {"ip", "link", "set", "orvia1", "up"},
        {"ip", "addr", "add", "10.77.0.1/24", "dev", "orvia0"},
    };
    for (const auto& command : setup) {
        const auto result = runProgram(command, 10);
        ASSERT_EQ(result.exitCode, 0) << command[1] << " " << command[2] << ": " << result.output;
    }
    ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    ASSERT_EQ(::mkdir("/run/avahi-daemon", 0755), 0);

    writeFile(folder / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + (folder / "bus").string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    writeFile(folder / "avahi.conf", R"([server]
host-name=orvia-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=orvia0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)");

    ChildProcess bus({"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(), "--nofork", "--print-address"},
                     {}, true);
    const auto address = bus.readLine(10);
    ASSERT_TRUE(address.has_value());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
    ChildProcess daemon(
        {"avahi-daemon", "-f", (folder / "avahi.conf").string(), "--no-drop-root", "--no-chroot", "--no-rlimits"});
    ASSERT_TRUE(waitUntil(
        [] { return runProgram({"avahi-browse", "--parsable", "--terminate", "_orvia._tcp"}, 10).exitCode == 0; },
        20))
        << "the private Avahi daemon did not come up";

    auto advertiser = AvahiServiceAdvertiser::create();
    ASSERT_NE(dynamic_cast<AvahiServiceAdvertiser*>(advertiser.get()), nullptr);
    // Asked while the daemon answers nothing: the call returns at once and the
    // announcement follows when the daemon wakes. Were it sent from this
    // thread, the call would wait out the bus's timeout and fail.
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    advertiser->advertise(controlServiceDescription(pin, std::string("Studio"), 47470));
    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);
    std::string seen;
    EXPECT_TRUE(waitUntil([&] { return announced(seen = browse()); }, 20)) << seen;

    advertiser->stop();
    EXPECT_TRUE(waitUntil([&] { return (seen = browse()).find("Orvia-") == std::string::npos; }, 20)) << seen;

    advertiser.reset();
    daemon.stop();
    bus.stop();
}

// Runs this test again in a copy of this program inside new network and mount
// namespaces, where it starts its own bus and Avahi daemon: nothing reaches
// the machine's own interfaces.
TEST(AvahiServiceAdvertiserTest, AnnouncesAndWithdrawsTheServiceThroughAPrivateDaemon) {
    if (const char* folder = std::getenv(namespaceFolderVariable)) {
        announceInsidePrivateNamespace(folder);  // this is the copy inside the namespaces
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a private network namespace";
    for (const char* program : {"unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse"})
        if (!programExists(program)) GTEST_SKIP() << program << " is not installed";
    if (runProgram({"unshare", "--net", "--mount", "true"}, 10).exitCode != 0)
        GTEST_SKIP() << "cannot create network namespaces here";

    const testing::TemporaryFolder temporary("orvia-avahi");
    const fs::path& folder = temporary.path();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto result = runProgram(
        {"unshare", "--net", "--mount", "--propagation", "private", self,
         "--gtest_filter=AvahiServiceAdvertiserTest.AnnouncesAndWithdrawsTheServiceThroughAPrivateDaemon"},
        120, {std::string(namespaceFolderVariable) + "=" + folder.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("SKIPPED"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace orvia
