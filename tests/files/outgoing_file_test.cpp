/*
 * Reads real files from a temporary folder through a reader and compares the chunks and the final
 * digest with what was written. Tests open a reader on a path, take chunks until none is left and
 * then ask for the finish record; the fixture runs these steps to their end on a manual executor.
 * Other tests cover refusals: on opening, for links, folders, hidden names and paths that leave a
 * given root, and on reading, for a file whose size has changed since.
 */
#include "files/outgoing_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <system_error>

#include "core/orvia_error.hpp"
#include "tests/files/files_test_support.hpp"
#include "tests/test_text.hpp"

namespace orvia {
namespace {

using orvia::testing::patternBytes;
using orvia::testing::runTask;
using orvia::testing::TemporaryFolder;
using orvia::testing::writeFile;

// The digest that the sha256sum tool prints for `path`.
std::string sha256sum(const std::filesystem::path& path) {
    // The single quotes keep a path with a space in it, such as "file 0.bin", one argument for the
    // shell.
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    // sha256sum prints 64 hex digits before the file name, so the first 64 characters are the
    // digest. When no line was read the result is empty and the comparison in the test fails.
    return read ? std::string(line).substr(0, 64) : "";
}

class OutgoingFileTest : public ::testing::Test {
protected:
    std::optional<FileChunk> next(OutgoingFile& reader) {
        return runTask(main, [&] { return reader.nextChunk(); });
    }
    FileFinish finish(OutgoingFile& reader) {
        return runTask(main, [&] { return reader.finish(); });
    }
    // Every chunk until the end, as (offset, length).
    std::vector<std::pair<std::int64_t, std::size_t>> readAll(OutgoingFile& reader, Bytes* content = nullptr) {
        std::vector<std::pair<std::int64_t, std::size_t>> chunks;
        while (auto chunk = next(reader)) {
            EXPECT_EQ(chunk->id, reader.offer().id);
            chunks.emplace_back(chunk->offset, chunk->data.size());
            if (content) content->insert(content->end(), chunk->data.begin(), chunk->data.end());
        }
        return chunks;
    }

    TemporaryFolder folder;
    VirtualClocks clocks;
    ManualExecutor main{clocks};
};

TEST_F(OutgoingFileTest, ReadsInFullChunksAndDigestsLikeSha256sum) {
    const std::size_t full = FileChunk::maximumSize;
    using Chunks = std::vector<std::pair<std::int64_t, std::size_t>>;
    // The sizes sit around the chunk boundary: an empty file gives no chunk at all, an exactly
    // full one gives no empty chunk after it, and one byte more gives a second chunk of length 1
    // at offset full.
    const std::vector<std::pair<std::size_t, Chunks>> cases = {
        {0, {}},
        {full, {{0, full}}},
        {full + 1, {{0, full}, {static_cast<std::int64_t>(full), 1}}},
        {2 * full + 1000,
         {{0, full}, {static_cast<std::int64_t>(full), full}, {static_cast<std::int64_t>(2 * full), 1000}}},
    };
    for (const auto& [size, expected] : cases) {
        const auto path = folder.path() / ("file " + std::to_string(size) + ".bin");
        const auto content = patternBytes(size);
        writeFile(path, content);
        const auto id = Uuid::random();
        OutgoingFile reader(path, id);
        EXPECT_EQ(reader.offer(), (FileOffer{id, path.filename().string(), static_cast<std::int64_t>(size), std::nullopt}));

        Bytes sent;
        EXPECT_EQ(readAll(reader, &sent), expected) << size;
        EXPECT_EQ(sent, content);
        // Asking again after the end, or finishing twice, must give the same answer as before.
        EXPECT_FALSE(next(reader).has_value());
        const auto finished = finish(reader);
        EXPECT_EQ(finished, (FileFinish{id, sha256sum(path)})) << size;
        EXPECT_EQ(finish(reader), finished);
    }
}

TEST(HexStringTest, WritesEachByteAsTwoLowerCaseDigits) {
    Sha256 hash;
    const std::string abc = "abc";
    hash.update(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
    // Shows the leading zero: the sixth byte of this digest is 0x01 and appears as "01".
    EXPECT_EQ(hexString(hash.digest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexString(Sha256().digest()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(OutgoingFileTest, OnlyARegularFileWithARegularNameIsOpened) {
    writeFile(folder.path() / "real.txt", {1});
    writeFile(folder.path() / ".hidden", {1});
    std::filesystem::create_symlink(folder.path() / "real.txt", folder.path() / "link.txt");
    std::filesystem::create_directory(folder.path() / "folder");
    const auto id = Uuid::random();
    // real.txt itself is a regular file, so this refusal is about the link and not about what it
    // points to.
    EXPECT_EQ(errorText([&] { OutgoingFile(folder.path() / "link.txt", id); }), OutgoingFile::notAFileText);
    EXPECT_EQ(errorText([&] { OutgoingFile(folder.path() / "folder", id); }), OutgoingFile::notAFileText);
    EXPECT_EQ(errorText([&] { OutgoingFile(folder.path() / ".hidden", id); }), FileOffer::invalidText);
    EXPECT_THROW(OutgoingFile(folder.path() / "missing.txt", id), std::system_error);
}

TEST_F(OutgoingFileTest, AFileThatChangesWhileSendingFails) {
    const auto grows = folder.path() / "grows.bin";
    writeFile(grows, patternBytes(FileChunk::maximumSize + 10));
    OutgoingFile growing(grows, Uuid::random());
    // The reader was opened with 10 bytes past a full chunk and the file now has 20. The first
    // chunk is full either way, so the error is expected at the second.
    writeFile(grows, patternBytes(FileChunk::maximumSize + 20));
    ASSERT_TRUE(next(growing).has_value());  // the first chunk still fits
    EXPECT_EQ(errorText([&] { next(growing); }), OutgoingFile::changedWhileSendingText);

    const auto shrinks = folder.path() / "shrinks.bin";
    writeFile(shrinks, patternBytes(FileChunk::maximumSize + 10));
    OutgoingFile shrinking(shrinks, Uuid::random());
    // Cut exactly at the chunk boundary: the second read finds the end of the file where 10 more
    // bytes were offered, and that must be an error, not a normal end.
    std::filesystem::resize_file(shrinks, FileChunk::maximumSize);
    ASSERT_TRUE(next(shrinking).has_value());
    EXPECT_EQ(errorText([&] { next(shrinking); }), OutgoingFile::changedWhileSendingText);
}

class OutgoingFileBelowRootTest : public OutgoingFileTest {
protected:
    // root and outside are already set here, because member initialisers run before the
    // constructor body, and folder belongs to the base class, which is built first.
    OutgoingFileBelowRootTest() {
        std::filesystem::create_directories(root / "inner" / "deeper");
        std::filesystem::create_directories(outside);
        writeFile(root / "inner" / "deeper" / "photo.jpg", patternBytes(3000));
        writeFile(outside / "secret.txt", patternBytes(10));
        writeFile(root / "top.txt", patternBytes(5));
    }
    std::filesystem::path root = folder.path() / "Shared";
    std::filesystem::path outside = folder.path() / "Private";
};

TEST_F(OutgoingFileBelowRootTest, OpensAFileReachedThroughRealFolders) {
    // The third path contains "..", yet it comes back to inner without leaving the root, so it is
    // accepted.
    for (const auto& path : {root / "inner" / "deeper" / "photo.jpg", root / "top.txt",
                             root / "inner" / ".." / "inner" / "deeper" / "photo.jpg"}) {
        OutgoingFile reader(path, Uuid::random(), root);
        Bytes content;
        readAll(reader, &content);
        EXPECT_EQ(content, orvia::testing::readFile(path)) << path;
    }
}

TEST_F(OutgoingFileBelowRootTest, RefusesEveryWayOutOfTheRoot) {
    std::filesystem::create_directory_symlink(outside, root / "escape");
    std::filesystem::create_directory_symlink(root / "inner", root / "shortcut");
    std::filesystem::create_directory_symlink(root, folder.path() / "Alias");
    const auto id = Uuid::random();
    struct Case {
        std::filesystem::path file;
        std::filesystem::path root;
        std::string_view error;
    };
    // The first three end outside the root. The shortcut ends inside it but passes through a link,
    // which has a text of its own. A path through Alias is refused even when the root is named
    // through the same link, and a root that does not exist gives the text for outside.
    const std::vector<Case> cases = {
        {outside / "secret.txt", root, OutgoingFile::outsideText},
        {root / "escape" / "secret.txt", root, OutgoingFile::outsideText},
        {root / ".." / "Private" / "secret.txt", root, OutgoingFile::outsideText},
        {root / "shortcut" / "deeper" / "photo.jpg", root, OutgoingFile::movedText},
        {folder.path() / "Alias" / "top.txt", folder.path() / "Alias", OutgoingFile::notInsideText},
        {folder.path() / "Alias" / "top.txt", root, OutgoingFile::notInsideText},
        {root / "top.txt", folder.path() / "Gone", OutgoingFile::outsideText},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { OutgoingFile(c.file, id, c.root); }), c.error) << c.file << " in " << c.root;
}

}  // namespace
}  // namespace orvia
