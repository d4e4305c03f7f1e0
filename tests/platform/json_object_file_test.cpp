// A file read again only when it changed: every change is still seen, the
// ones made in the same tick of the file system's clock included.
#include "platform/posix/json_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_stamp.hpp"
#include "base/manual_executor.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;

class JsonObjectFileTest : public ::testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(path) << text; }
    void replace(const std::string& text) {
        std::ofstream(path.string() + ".new") << text;
        fs::rename(path.string() + ".new", path);
    }
    std::optional<std::string> readKey(const JsonObjectFile& file) {
        const auto object = file.read();
        if (!object) return std::nullopt;
        return object->value("key", "");
    }
    // The wall clock now, as the file system stamps files.
    static Date wallNow() { return SystemClocks::shared().now(); }

    testing::TemporaryFolder folder{"orvia-json-file"};
    fs::path path = folder.path() / "settings.json";
};

TEST_F(JsonObjectFileTest, ChangesJustMadeAreSeenEvenWithTheSameStamp) {
    // The clock stands at the files' time: no stamp has settled.
    VirtualClocks clocks(wallNow());
    const JsonObjectFile file(path, clocks);
    EXPECT_EQ(readKey(file), std::nullopt);
    write(R"({"key": "aa"})");
    EXPECT_EQ(readKey(file), "aa");
    // Same size, in place, most likely in the same tick: the stamp may not
    // change, and the file is read again all the same.
    write(R"({"key": "bb"})");
    EXPECT_EQ(readKey(file), "bb");
    write(R"([1])");
    EXPECT_EQ(readKey(file), std::nullopt);
}

TEST_F(JsonObjectFileTest, SettledFilesAreReadAgainWhenTheirStampChanges) {
    // The clock a minute ahead: every stamp has settled.
    VirtualClocks clocks(Date{wallNow().sinceReferenceDate + 60});
    const JsonObjectFile file(path, clocks);
    write(R"({"key": "a"})");
    ASSERT_TRUE(FileStamp::of(path)->settled(clocks));
    EXPECT_EQ(readKey(file), "a");
    EXPECT_EQ(readKey(file), "a");
    replace(R"({"key": "b"})");  // another file in its place
    EXPECT_EQ(readKey(file), "b");
    write(R"({"key": "longer"})");  // in place, another size
    EXPECT_EQ(readKey(file), "longer");
    fs::remove(path);
    EXPECT_EQ(readKey(file), std::nullopt);
    write(R"({"key": "back"})");
    EXPECT_EQ(readKey(file), "back");
}

}  // namespace
}  // namespace orvia
