// The seeds of the record fuzz target: each record has one that decodes and
// passes validation, so that the fuzzer starts past the decoder's required
// keys, at the checks that guard the host from the phone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/record_kinds.hpp"

namespace orvia::fuzzing {
namespace {

namespace fs = std::filesystem;

fs::path seedFolder() {
    const char* root = std::getenv("ORVIA_SOURCE_DIR");
    return fs::path(root ? root : ".") / "fuzz" / "seeds" / "record_decoders";
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RecordFuzzSeeds, EveryRecordHasASeedThatDecodesAndValidates) {
    ASSERT_TRUE(fs::is_directory(seedFolder())) << seedFolder();
    std::map<std::uint8_t, int> accepted;
    for (const auto& entry : fs::directory_iterator(seedFolder())) {
        SCOPED_TRACE(entry.path().filename().string());
        const auto input = readAll(entry.path());
        ASSERT_FALSE(input.empty());
        ASSERT_TRUE(recordKind(input[0])) << "selects no record";
        if (exerciseRecord(input) == RecordOutcome::accepted) ++accepted[input[0]];
    }
    for (const auto& kind : recordKinds) {
        EXPECT_GT(accepted[kind.selector], 0) << kind.name << " has no seed that decodes and validates";
    }
}

// The outcomes themselves, so that a seed counted above really went through
// the record's checks.
TEST(RecordFuzzSeeds, OutcomesTellDecodingFromValidation) {
    const auto run = [](std::uint8_t selector, std::string_view body) {
        std::vector<std::uint8_t> input{selector};
        input.insert(input.end(), body.begin(), body.end());
        return exerciseRecord(input);
    };
    EXPECT_EQ(run(9, R"({"action":"move","x":0.5,"y":0.5})"), RecordOutcome::undecodable);  // keys missing
    EXPECT_EQ(run(9, R"({"action":"move","generation":0,"x":1.5,"y":0.5,"text":"","key":0,"modifiers":0})"),
              RecordOutcome::refused);  // outside the picture
    EXPECT_EQ(run(22, R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"../x","size":1})"),
              RecordOutcome::refused);
    EXPECT_EQ(run(22, R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"x.txt","size":1})"),
              RecordOutcome::accepted);
    EXPECT_EQ(run(201, "orvia://pair"), RecordOutcome::refused);
    EXPECT_EQ(run(200, "short"), RecordOutcome::undecodable);
    EXPECT_EQ(run(199, "{}"), RecordOutcome::undecodable);
    EXPECT_EQ(exerciseRecord({}), RecordOutcome::undecodable);
}

}  // namespace
}  // namespace orvia::fuzzing
