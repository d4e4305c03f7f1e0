// The OrviaMac program as a process: its switches, and the running host judged
// by the openssl command.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/host_program.hpp"
#include "testing/child_process.hpp"
#include "testing/free_port.hpp"
#include "testing/private_network.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {
namespace {

// Private XDG folders, so that the program's keychain and grants are the test's.
class OrviaMacTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(orviaMacProgram())) << orviaMacProgram();
    }

    // The command line that runs OrviaMac with `arguments` in the private
    // folders and without a display.
    std::vector<std::string> command(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& dataHome = {}) const {
        std::vector<std::string> argv{"env", "-u", "DISPLAY",
                                      "XDG_DATA_HOME=" + (dataHome.empty() ? home_ / "data" : dataHome).string(),
                                      "XDG_CONFIG_HOME=" + (home_ / "config").string(), orviaMacProgram().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    ProgramResult run(const std::vector<std::string>& arguments) const { return runProgram(command(arguments), 30); }

    testing::TemporaryFolder homeFolder_{"orvia-mac-test"};
    std::filesystem::path home_ = homeFolder_.path();
};

const std::regex pinLine("[0-9a-f]{64}\n");

TEST_F(OrviaMacTest, IdentityPinIsCreatedOnceAndStaysTheSame) {
    const auto first = run({"--identity-pin"});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(std::regex_match(first.output, pinLine)) << first.output;
    EXPECT_TRUE(std::filesystem::exists(home_ / "data/orvia/keychain/dev.lantrevo.orvia.mac/tls-identity-v1"));
    const auto second = run({"--identity-pin"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.output, first.output);
}

TEST_F(OrviaMacTest, TheFirstSwitchInTheirOrderDecides) {
    const auto pin = run({"--identity-pin"}).output;
    EXPECT_EQ(run({"--diagnose", "--identity-pin"}).output, pin);
    EXPECT_EQ(run({"--identity-pin", "--diagnose"}).output, pin);
}

TEST_F(OrviaMacTest, DiagnoseReportsThePermissionsAsOneLineOfJson) {
    const auto result = run({"--diagnose"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "{\"accessibility\":false,\"screenRecording\":false}\n");

    // A recorded grant needs a display too.
    std::filesystem::create_directories(home_ / "config/orvia");
    std::ofstream(home_ / "config/orvia/permissions.json") << R"({"screenRecording": true, "accessibility": true})";
    EXPECT_EQ(run({"--diagnose"}).output, "{\"accessibility\":false,\"screenRecording\":false}\n");
}

TEST_F(OrviaMacTest, IdentityPinThatCannotBeMadeIsAnErrorWithStatusOne) {
    // The data folder is a file: the keychain can be neither read nor written.
    const auto blocked = home_ / "blocked";
    std::ofstream(blocked) << "not a folder";
    auto argv = command({"--identity-pin"}, blocked);
    std::vector<std::string> shell{"sh", "-c", "exec \"$@\" 2>&1", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    const auto result = runProgram(shell, 30);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "Keychain read failed (20).\n");  // ENOTDIR, on standard error
}

TEST_F(OrviaMacTest, ADamagedStoredIdentityIsReportedAndKept) {
    const auto stored = home_ / "data/orvia/keychain/dev.lantrevo.orvia.mac/tls-identity-v1";
    std::filesystem::create_directories(stored.parent_path());
    std::ofstream(stored) << "damaged";
    const auto result = run({"--identity-pin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");  // no pin on standard output
    std::ifstream in(stored);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "damaged");  // not replaced by a new identity
}


TEST_F(OrviaMacTest, TheRunningHostPresentsTheIdentityPinAndStopsOnSigterm) {
    if (!programExists("openssl")) GTEST_SKIP() << "the openssl command is not installed";
    // Fixed ports: in a network of its own the test meets no other host.
    enterPrivateNetwork();
    if (!portBindable(47470) || !portBindable(47471)) GTEST_SKIP() << "ports 47470 and 47471 are in use";
    const auto pin = run({"--identity-pin"}).output;
    ASSERT_TRUE(std::regex_match(pin, pinLine));

    ChildProcess host(command({}));
    ASSERT_TRUE(hostListens()) << "the host never listened";

    // A client certificate of a phone that is not paired: the handshake is
    // refused, but the server's certificate is shown first. The pin is the
    // SHA-256 of the key's uncompressed point, the last 65 bytes of its DER.
    const auto folder = home_.string();
    const std::string script =
        "cd '" + folder + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout phone.key -out phone.pem "
        "-days 2 -subj /CN=phone 2>/dev/null && "
        "openssl s_client -connect 127.0.0.1:47470 -tls1_3 -cert phone.pem -key phone.key -showcerts </dev/null "
        "2>/dev/null | sed -n '/BEGIN CERTIFICATE/,/END CERTIFICATE/p' > mac.pem; "
        "openssl x509 -in mac.pem -pubkey -noout | openssl pkey -pubin -outform DER | tail -c 65 | sha256sum | "
        "cut -d' ' -f1";
    const auto judged = runProgram({"sh", "-c", script}, 30);
    EXPECT_EQ(judged.exitCode, 0);
    EXPECT_EQ(judged.output, pin);

    const int status = host.stop(10);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(acceptsOnLoopback(47470));
}

}  // namespace
}  // namespace orvia::testing
