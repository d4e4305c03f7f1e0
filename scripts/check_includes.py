#!/usr/bin/env python3
"""Checks the include rules of the source tree.

    check_includes.py [source root]

1. No subsystem folder (base, core, screen, files, services, session, plugin)
   includes a platform or toolkit header: X11, XCB, FFmpeg, PulseAudio,
   D-Bus, Qt, Avahi. Those belong under platform/<tech>/ and app/.
2. The include graph of the folders points downward only:
       base < core < screen, files < services < session < platform < app
   screen and files do not include each other; platform/<tech> folders may
   include one another; testing may include anything but app; plugin includes
   only plugin code (it is loaded into other programs and links against
   nothing of the host), and only services and the layers above it include
   plugin headers (the plug-in's driver interface).
3. Every include that crosses from one CMake library to another is backed by
   a link dependency (direct or transitive), so that each library states what
   it really uses. A library of a folder is all of it, or the files that its
   orvia_library(... FILES ...) names (testing/ has several).

Prints one line per violation and exits with status 1 when there is any.
"""
import os
import re
import sys

FOLDERS = ["base", "core", "screen", "files", "services", "session", "platform", "app", "testing", "plugin"]
SUBSYSTEMS = {"base", "core", "screen", "files", "services", "session", "plugin"}
RANK = {"base": 0, "core": 1, "screen": 2, "files": 2, "services": 3, "session": 4, "platform": 5, "app": 6}
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c")

TOOLKIT = re.compile(
    r"^(X11/|xcb/|libav\w*/|libswscale/|libswresample/|pulse/|dbus/|dbus-\d|sdbus-c\+\+/|"
    r"Qt\w*/|Q[A-Z]\w*(\.h)?$|qt\w*/|avahi-\w+/)"
)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_allows(source, target):
    """Whether a file in folder `source` may include a header of folder `target`."""
    if source == target:
        return True
    if source == "plugin":
        return False
    if target == "plugin":
        return source in ("services", "session", "platform", "app", "testing")
    if target in ("testing", "tests"):
        return False
    if source == "testing":
        return target != "app"
    if target not in RANK or source not in RANK:
        return False
    return RANK[target] < RANK[source]


def library_of(path, named_files):
    """The CMake library that owns a source path ("session/x.hpp" -> orvia_session)."""
    stem = os.path.splitext(path)[0]
    if stem in named_files:
        return named_files[stem]
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 2:
        return "orvia_platform_" + parts[1]
    if parts[0] == "plugin":
        # The plug-in's support library; its driver interface is a bare header.
        return "orvia_plugin_support" if len(parts) > 2 and parts[1] == "support" else None
    if parts[0] in FOLDERS:
        return "orvia_" + parts[0]
    return None


def read_dependencies(root):
    """Each library's declared link dependencies, from the folders' CMakeLists,
    and the library of each file that an orvia_library(... FILES ...) names
    ("testing/fake_keychain" -> orvia_testing_core)."""
    deps, named_files = {}, {}
    declaration = re.compile(r"orvia_library\(\s*(\w+)((?:\s+[^\s)]+)*)\s*\)", re.S)
    links = re.compile(r"target_link_libraries\(\s*(\w+)((?:\s+[^\s)]+)*)\s*\)", re.S)
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            if "CMakeLists.txt" not in names:
                continue
            with open(os.path.join(directory, "CMakeLists.txt"), encoding="utf-8") as file:
                text = re.sub(r"#[^\n]*", "", file.read())
            folder_path = os.path.relpath(directory, root).replace(os.sep, "/")
            for pattern in (declaration, links):
                for match in pattern.finditer(text):
                    section, words = None, []
                    for word in match.group(2).split():
                        if word in ("FILES", "DEPS", "PRECOMPILED", "PUBLIC", "PRIVATE", "INTERFACE"):
                            section = word
                        elif section == "FILES":
                            named_files[f"{folder_path}/{word}"] = match.group(1)
                        else:
                            words.append(word)
                    deps.setdefault(match.group(1), set()).update(w for w in words if w.startswith("orvia_"))
    return deps, named_files


def closure(deps, library):
    seen, todo = set(), [library]
    while todo:
        for dep in deps.get(todo.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def check(root):
    problems = []
    deps, named_files = read_dependencies(root)
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
                    lines = file.readlines()
                for number, line in enumerate(lines, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, header = match.groups()
                    where = f"{path}:{number}"
                    if kind == "<":
                        if folder in SUBSYSTEMS and TOOLKIT.match(header):
                            problems.append(f"{where}: {folder}/ includes the toolkit header <{header}>; "
                                            "wrap it in a port and put the adapter under platform/")
                        continue
                    target = header.split("/")[0]
                    if target not in FOLDERS and target != "tests":
                        continue
                    if not folder_allows(folder, target):
                        problems.append(f"{where}: {folder}/ must not include \"{header}\" ({target}/ is not below it)")
                        continue
                    source_library, target_library = library_of(path, named_files), library_of(header, named_files)
                    if (source_library and target_library and source_library != target_library
                            and source_library in deps and target_library in deps
                            and target_library not in closure(deps, source_library)):
                        problems.append(f"{where}: {source_library} includes \"{header}\" but does not link "
                                        f"{target_library}; add it to the library's dependencies")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include rule violation(s)")
        return 1
    print("include rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
