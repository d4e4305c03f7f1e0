#pragma once
// Desktop entries (".desktop" files): how the desktop describes an
// application, its name, icon and the command that starts it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvia {

struct DesktopEntry {
    std::string type;  // "Application", "Link", ...
    std::optional<std::string> name;
    std::optional<std::string> exec;
    std::optional<std::string> icon;  // an icon name, or an absolute path
    std::optional<std::string> path;  // the working directory
    bool noDisplay = false;
    bool hidden = false;

    // Whether the entry is an application that menus show.
    bool isShownApplication() const { return type == "Application" && !noDisplay && !hidden && name && exec; }

    // The keys of the "[Desktop Entry]" group of `text`; the unlocalised
    // value of each key, with the string escapes (\s \n \t \r \\) undone.
    static DesktopEntry parse(std::string_view text);
    // The entry in `file`; none when it cannot be read or is larger than
    // 64 KiB.
    static std::optional<DesktopEntry> read(const std::filesystem::path& file);
};

// The program and arguments of an Exec value: words split at spaces, double
// quotes group a word (inside them a backslash escapes '"', '`', '$' and
// '\'), and every field code (%f, %U, %i, ...) is removed, with "%%" giving
// '%'. No character has a meaning beyond that: nothing is run by a shell.
// None when the value is malformed (an open quote) or names no program.
std::optional<std::vector<std::string>> execArguments(std::string_view exec);

}  // namespace orvia
