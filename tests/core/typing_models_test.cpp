/*
 * Checks how text edits become the commands that reproduce them remotely. RemoteTextBuffer::update
 * compares the new text with committed, returns one deletion for each old character after the
 * common prefix, then typing for the new suffix, and leaves committed equal to the new text. Typed
 * text is cut into pieces of at most 8,192 bytes, never inside a scalar.
 * RemoteEditingKeys::typingCommands makes pieces of the same size, but first refuses text that is
 * empty or over 65,536 bytes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/input/remote_editing_keys.hpp"
#include "core/input/remote_text_buffer.hpp"
#include "core/orvia_error.hpp"

namespace orvia {
namespace {

using Action = InputCommand::Action;

// One press of key code 51 without modifiers. Tests compare whole commands, so the unused fields
// must match too.
InputCommand deletion() { return InputCommand(Action::key, 0, 0, "", 51, 0); }
InputCommand typed(std::string text) { return InputCommand(Action::text, 0, 0, std::move(text), 0, 0); }

std::vector<std::size_t> pieceSizes(const std::vector<InputCommand>& commands) {
    std::vector<std::size_t> sizes;
    for (const auto& c : commands) {
        // A non-fatal check, because a function that returns a value cannot use ASSERT. A command
        // of another kind is reported and its size still counted.
        EXPECT_EQ(c.action, Action::text);
        sizes.push_back(c.text.size());
    }
    return sizes;
}

TEST(RemoteTextBufferTest, EditsBecomeDeletionsThenTyping) {
    struct Case {
        std::string from;
        std::string to;
        std::vector<InputCommand> expected;
    };
    // Only the common prefix is kept. From "abc" to "xbc" nothing matches at the front, so all
    // three characters are deleted and the shared "bc" is typed again.
    const std::vector<Case> cases = {
        {"abc", "abd", {deletion(), typed("d")}},
        {"abc", "ab", {deletion()}},
        {"abc", "abc", {}},
        {"", "hi", {typed("hi")}},
        {"hello", "", {deletion(), deletion(), deletion(), deletion(), deletion()}},
        {"abc", "xbc", {deletion(), deletion(), deletion(), typed("xbc")}},
        // Characters, not bytes or scalars: a flag or a family emoji is one Delete.
        {"a\U0001F1E9\U0001F1EA", "a", {deletion()}},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "", {deletion()}},
        // An accent added to the last letter replaces that whole character.
        {"cafe", "cafe\u0301", {deletion(), typed("e\u0301")}},
        {"caf\u00e9!", "caf\u00e9?", {deletion(), typed("?")}},
    };
    for (const auto& c : cases) {
        RemoteTextBuffer buffer{c.from};
        EXPECT_EQ(buffer.update(c.to), c.expected) << c.from << " -> " << c.to;
        // Each later update is measured against committed, so it must hold the new text even when
        // no command was needed, as for "abc" to "abc".
        EXPECT_EQ(buffer.committed, c.to);
    }
}

TEST(RemoteTextBufferTest, CommandsCarryNoPointerFields) {
    RemoteTextBuffer buffer{"ab"};
    // This edit yields one deletion and one typed "x", so both kinds of command go through the
    // checks.
    for (const auto& c : buffer.update("ax")) {
        EXPECT_EQ(c.generation, 0u);
        EXPECT_FALSE(c.scrollPhase || c.pointerRevision || c.dragOffsetX || c.dragOffsetY);
        EXPECT_EQ(c.x, 0);
        EXPECT_EQ(c.y, 0);
        EXPECT_EQ(c.modifiers, 0u);
        EXPECT_NO_THROW(c.validate());
    }
}

TEST(RemoteTextBufferTest, LongInsertionsAreCutIntoPiecesBetweenScalars) {
    struct Case {
        std::string text;
        std::vector<std::size_t> sizes;
    };
    // The limit is inclusive: 8,192 bytes stay whole, 8,193 leave a piece of 1, and 16,384 make
    // two full pieces with no empty third.
    const std::vector<Case> cases = {
        {std::string(8192, 'a'), {8192}},
        {std::string(8193, 'a'), {8192, 1}},
        {std::string(16384, 'a'), {8192, 8192}},
        // 2,049 four-byte scalars: the 2,049th would make 8,196 bytes.
        {[] {
             std::string s;
             for (int i = 0; i < 2049; ++i) s += "\U0001F600";
             return s;
         }(),
         {8192, 4}},
        // A three-byte scalar that would end at byte 8,193 starts the next piece.
        {std::string(8190, 'a') + "\u20AC", {8190, 3}},
    };
    for (const auto& c : cases) {
        RemoteTextBuffer buffer;
        const auto commands = buffer.update(c.text);
        EXPECT_EQ(pieceSizes(commands), c.sizes);
        std::string joined;
        for (const auto& command : commands) {
            joined += command.text;
            EXPECT_NO_THROW(command.validate());
        }
        // Sizes alone would not reveal pieces that are out of order or hold the wrong bytes.
        EXPECT_EQ(joined, c.text);
    }
}

TEST(RemoteTextBufferTest, CharacterOfSeveralScalarsMaySpanTwoPieces) {
    // "e" + combining acute: one character of two scalars, at bytes 8,192...8,194.
    const std::string text = std::string(8191, 'a') + "e\u0301";
    RemoteTextBuffer buffer;
    const auto commands = buffer.update(text);
    // The 8,191 letters and the "e" fill the first piece, leaving the two-byte accent alone in the
    // second. Typing is cut between scalars, whereas deletions count whole characters.
    ASSERT_EQ(pieceSizes(commands), (std::vector<std::size_t>{8192, 2}));
    EXPECT_EQ(commands[1].text, "\u0301");
}

TEST(RemoteTextBufferTest, SuffixAfterLongCommonPrefixIsPiecedOnItsOwn) {
    RemoteTextBuffer buffer{"prefix "};
    // The kept prefix takes no room in the first piece: if its 7 bytes counted, the sizes would be
    // 8,185 and 8 instead of 8,192 and 1.
    const auto commands = buffer.update("prefix " + std::string(8193, 'z'));
    EXPECT_EQ(pieceSizes(commands), (std::vector<std::size_t>{8192, 1}));
}

TEST(RemoteEditingKeysTest, KeyTableHoldsUsAnsiCodes) {
    const auto& keys = RemoteEditingKeys::keys;
    std::set<char> characters;
    for (const auto& [character, code] : keys) {
        // The set drops duplicates, so the count of 36 below means 36 different characters, not
        // just 36 rows.
        characters.insert(character);
        EXPECT_LE(code, 127);
    }
    EXPECT_EQ(characters.size(), 36u);
    const auto code = [&](char c) {
        for (const auto& [character, value] : keys)
            if (character == c) return static_cast<int>(value);
        // No expected code is negative, so a character absent from the table fails its comparison.
        return -1;
    };
    EXPECT_EQ(code('a'), 0);
    EXPECT_EQ(code('i'), 34);
    EXPECT_EQ(code('q'), 12);
    EXPECT_EQ(code('z'), 6);
    EXPECT_EQ(code('0'), 29);
    EXPECT_EQ(code('5'), 23);
    EXPECT_EQ(code('9'), 25);
}

TEST(RemoteEditingKeysTest, TypingAcceptsOneByteTo64KilobytesOfText) {
    const std::string message = "Write up to 64 KB of text, or send a file instead.";
    // These sizes lie one byte outside each end of the accepted range, and both get the same
    // message.
    for (const std::string& text : {std::string(), std::string(65537, 'a')}) {
        try {
            RemoteEditingKeys::typingCommands(text);
            ADD_FAILURE() << text.size();
        } catch (const OrviaError& error) {
            EXPECT_EQ(error.text(), message);
        }
    }
    EXPECT_EQ(RemoteEditingKeys::typingCommands("x"), std::vector<InputCommand>{typed("x")});
    // The largest accepted text divides evenly: 65,536 / 8,192 = 8 full pieces. The parentheses in
    // the expected vector mean eight elements of 8,192; braces would make a list of two numbers.
    const auto full = RemoteEditingKeys::typingCommands(std::string(65536, 'a'));
    EXPECT_EQ(pieceSizes(full), std::vector<std::size_t>(8, 8192));
}

}  // namespace
}  // namespace orvia
