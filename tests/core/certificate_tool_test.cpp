// The device certificate judged by an independent reader: the openssl command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/manual_executor.hpp"
#include "core/identity/local_identity.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

// Runs a shell command; its standard output, and whether it exited with 0.
std::pair<std::string, bool> run(const std::string& command) {
    std::string output;
    // The redirect adds error output to the text, so a failed check can show what openssl said. In
    // a pipeline it covers the last command alone, and the exit status is that command's too.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // No process was started, which counts as failure with empty text.
    if (!pipe) return {"", false};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose waits for the command and returns its wait status, which is 0 only after a normal
    // exit with code 0.
    return {output, ::pclose(pipe) == 0};
}

// Writes a fresh identity's certificate to a temporary folder for openssl to read. Member order
// matters: the clocks and the vault must exist before the identity made from them, and the
// temporary folder before its path is taken.
class CertificateToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine without openssl
        // reports a skip and not a failure.
        if (!run("command -v openssl").second) GTEST_SKIP() << "openssl command not installed";
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before a command opens the file.
        std::ofstream(folder / "c.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(identity.certificate().data()),
                   static_cast<std::streamsize>(identity.certificate().size()));
    }
    std::string path(const char* name) const { return (folder / name).string(); }

    VirtualClocks clocks{Date::fromUnixSeconds(1'773'567'000)};  // 2026-03-15 09:30 UTC
    Vault vault{std::make_shared<testing::FakeKeychain>(), "dev.lantrevo.orvia.mac"};
    LocalIdentity identity{vault, clocks};
    testing::TemporaryFolder temporary_{"orvia-certificate"};
    std::filesystem::path folder = temporary_.path();
};

TEST_F(CertificateToolTest, SubjectFieldsAndSelfSignatureAreReadByOpenssl) {
    const auto subject = run("openssl x509 -inform DER -in " + path("c.der") + " -noout -subject");
    ASSERT_TRUE(subject.second) << subject.first;
    EXPECT_EQ(subject.first, "subject=CN = Orvia Device\n");

    const auto text = run("openssl x509 -inform DER -in " + path("c.der") + " -noout -text");
    ASSERT_TRUE(text.second) << text.first;
    // The dates follow from the virtual clock at 2026-03-15 09:30: one day back for the start, and
    // 3,650 days ahead for the end. Three leap days fall in between, hence March 12 and not March
    // 15.
    for (const char* expected : {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256",
                                 "Issuer: CN = Orvia Device", "Not Before: Mar 14 09:30:00 2026 GMT",
                                 "Not After : Mar 12 09:30:00 2036 GMT", "ASN1 OID: prime256v1"})
        EXPECT_NE(text.first.find(expected), std::string::npos) << expected << "\n" << text.first;
    EXPECT_EQ(text.first.find("X509v3 extensions"), std::string::npos);

    // Converted because -CAfile reads PEM.
    ASSERT_TRUE(run("openssl x509 -inform DER -in " + path("c.der") + " -out " + path("c.pem")).second);
    // The certificate is its own authority here. -check_ss_sig makes openssl verify the
    // self-signature, which it otherwise skips for a trusted root, and -no_check_time keeps the
    // machine's real date out of the result.
    const auto verify = run("openssl verify -no_check_time -check_ss_sig -CAfile " + path("c.pem") + " " +
                            path("c.pem"));
    EXPECT_TRUE(verify.second) << verify.first;
    EXPECT_EQ(verify.first, path("c.pem") + ": OK\n");
}

TEST_F(CertificateToolTest, PinComputedByOpensslMatches) {
    // The subject public key info ends with the 65-byte uncompressed point.
    const auto key = run("openssl x509 -inform DER -in " + path("c.der") + " -pubkey -noout | openssl ec -pubin " +
                         "-conv_form uncompressed -outform DER -out " + path("key.der"));
    ASSERT_TRUE(key.second) << key.first;
    // 65 bytes are one format byte and two 32-byte coordinates. With -r the digest comes first on
    // the line, so its 64 hex digits are compared with the pin.
    const auto digest = run("tail -c 65 " + path("key.der") + " | openssl dgst -sha256 -r");
    ASSERT_TRUE(digest.second) << digest.first;
    EXPECT_EQ(digest.first.substr(0, 64), identity.pin());
}

}  // namespace
}  // namespace orvia
