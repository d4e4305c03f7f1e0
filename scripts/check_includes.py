#!/usr/bin/env python3
"""Checks the include rules and the clock, sleep and descriptor rules of the
source tree.

    check_includes.py [source root]

1. Project headers are included as "folder/file.hpp" from the source root
   (or by a bare name from the including file's own folder): never with
   angle brackets, never through "..". Every form is read and resolved the
   way the compiler would, and the rules below judge the file it names.
2. The include graph of the folders points downward only:
       base < core < screen, files < services < session < platform < app
   screen and files do not include each other; platform/<tech> folders may
   include one another; testing may include anything but app; plugin includes
   only plugin code (it is loaded into other programs and links against
   nothing of the host), and only services and the layers above it include
   plugin headers (the plug-in's driver interface). Inside services/ the
   sub-folders are ranked the same way:
       audio < microphone, playback < utilities
3. Each third-party library's headers appear only where it belongs
   (THIRD_PARTY below): toolkits and system services in their platform/<tech>
   folder, OpenSSL in core/identity and platform/openssl, Asio in base/,
   platform/ and app/. tests/, bench/ and testing/ may use any of them.
4. Every include that crosses from one CMake library to another is backed by
   a link dependency (direct or transitive), so that each library states what
   it really uses. A library of a folder is all of it, or the files that its
   orvia_library(... FILES ...) names (testing/ has several). The build gives
   each library an include folder of its own, so the compiler refuses such
   an include as well.
5. No code reads a system clock, sleeps, closes a descriptor or frees memory
   by hand outside the files that exist for it (OWNERS below): clocks come
   from base/clock.hpp, descriptors are owned by UniqueFd, XCB's memory by
   platform/x11/x11_handles.hpp, and the tests' real-time waits are
   testing/pump_until.hpp.

Prints one line per violation and exits with status 1 when there is any.
"""
import os
import re
import sys

FOLDERS = ["base", "core", "screen", "files", "services", "session", "platform", "app", "testing", "plugin"]
# Folders whose files are read for include forms and the rules of section 5,
# but may include any project header and any library they link.
FREE_FOLDERS = ["tests", "bench", "fuzz"]
PROJECT_FOLDERS = FOLDERS + FREE_FOLDERS
RANK = {"base": 0, "core": 1, "screen": 2, "files": 2, "services": 3, "session": 4, "platform": 5, "app": 6}
# Sub-folders ranked inside a folder: a sub-folder includes only lower ranks.
SUB_RANK = {"services": {"audio": 0, "microphone": 1, "playback": 1, "utilities": 2}}
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c")

# Third-party headers: (library, pattern of the header, places that may include it).
# A place is a folder or file path prefix; tests, bench and testing may include all.
THIRD_PARTY = [
    ("OpenSSL", r"openssl/", ["core/identity/", "platform/openssl/"]),
    ("Asio", r"asio(/|\.hpp$)", ["base/", "platform/", "app/"]),
    ("ICU", r"unicode/", ["base/", "core/", "platform/x11/"]),
    ("nlohmann-json", r"nlohmann/", ["core/", "screen/", "files/", "services/", "session/", "platform/", "app/"]),
    ("simdjson", r"simdjson\.h$", ["core/json/"]),
    ("uriparser", r"uriparser/", ["core/records/"]),
    ("libqrencode", r"qrencode\.h$", ["session/pairing/"]),
    ("libcurl", r"curl/", ["platform/curl/"]),
    ("X11 and XCB", r"(X11/|xcb/)", ["platform/x11/"]),
    ("FFmpeg", r"(libav\w*/|libswscale/|libswresample/)", ["platform/ffmpeg/"]),
    ("PulseAudio", r"pulse/", ["platform/pulse/"]),
    ("D-Bus", r"(dbus/|dbus-\d|sdbus-c\+\+/)", ["platform/dbus/"]),
    ("Avahi", r"avahi-\w+/", ["platform/avahi/"]),
    ("Qt", r"(Qt\w*/|Q[A-Z]\w*(\.h)?$|qt\w*/)", ["platform/qt/", "app/"]),
    ("zlib", r"zlib\.h$", []),
    ("GoogleTest", r"(gtest|gmock)/", []),
    ("Google Benchmark", r"benchmark/", []),
]
THIRD_PARTY = [(name, re.compile("^" + pattern), places) for name, pattern, places in THIRD_PARTY]
THIRD_PARTY_ANYWHERE = ("tests/", "bench/", "fuzz/", "testing/")

# Section 5: what is looked for, what to use instead, and the files that
# exist to hold it.
CLOCK_HINT = "read time through base/clock.hpp (Clocks, UptimeClock)"
SLEEP_HINT = "wait on an executor's timer, or in tests through testing/pump_until.hpp"
SYSTEM_CALLS = [
    ("steady_clock", re.compile(r"\bsteady_clock\b"), CLOCK_HINT),
    ("system_clock", re.compile(r"\bsystem_clock\b"), CLOCK_HINT),
    ("high_resolution_clock", re.compile(r"\bhigh_resolution_clock\b"), CLOCK_HINT),
    ("clock_gettime", re.compile(r"\bclock_gettime\b"), CLOCK_HINT),
    ("sleep_for", re.compile(r"\bsleep_for\b"), SLEEP_HINT),
    ("sleep_until", re.compile(r"\bsleep_until\b"), SLEEP_HINT),
    ("a sleep call", re.compile(r"\b(?:usleep|nanosleep|clock_nanosleep)\s*\(|(?<![\w.>])::sleep\s*\("), SLEEP_HINT),
    ("::close(", re.compile(r"(?<![\w.>:])::close\s*\("), "own the descriptor with UniqueFd (base/unique_fd.hpp)"),
    ("free(", re.compile(r"(?<![\w.>:])(?:std::|::)?free\s*\("),
     "hold the memory in a handle of its library (platform/x11/x11_handles.hpp for XCB)"),
]
OWNERS = {
    # The system clocks and the descriptor owner.
    "base/clock.cpp": {"clock_gettime", "a sleep call"},
    "base/unique_fd.hpp": {"::close("},
    # The executor's timers wait on Asio's timers, which are typed by the
    # system clocks they follow.
    "base/asio_executor.cpp": {"steady_clock", "system_clock"},
    # XCB hands out replies and events allocated with malloc.
    "platform/x11/x11_handles.hpp": {"free("},
    # The plug-in links nothing of the host: it keeps its own clock and queue,
    # and its values are allocated with malloc.
    "plugin/support/runtime.cpp": {"clock_gettime", "steady_clock"},
    "plugin/support/values.cpp": {"free("},
    # The real-time waits of the tests.
    "testing/pump_until.hpp": {"steady_clock", "sleep_for"},
    # Their sleeping checks are being replaced by ordered answers.
    "tests/platform/controls_end_to_end_test.cpp": {"steady_clock", "sleep_for"},
    "tests/platform/phone_microphone_end_to_end_test.cpp": {"steady_clock"},
}
# Benchmarks measure real time.
SYSTEM_CALLS_ANYWHERE = ("bench/",)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_allows(source, target):
    """Whether a file in folder `source` may include a header of folder `target`."""
    if source == target:
        return True
    if source in FREE_FOLDERS:
        return target != "tests" or source == "tests"
    if source == "plugin":
        return False
    if target == "plugin":
        return source in ("services", "session", "platform", "app", "testing")
    if target in ("testing", "tests") or target in FREE_FOLDERS:
        return False
    if source == "testing":
        return target != "app"
    if target not in RANK or source not in RANK:
        return False
    return RANK[target] < RANK[source]


def sub_folder_problem(source_path, target_path):
    """Why a file may not include `target_path` within a ranked folder, or None."""
    source, target = source_path.split("/"), target_path.split("/")
    if source[0] != target[0] or source[0] not in SUB_RANK or len(source) < 3 or len(target) < 3:
        return None
    ranks = SUB_RANK[source[0]]
    for part in (source[1], target[1]):
        if part not in ranks:
            return f"{source[0]}/{part}/ has no rank among the sub-folders of {source[0]}/; give it one"
    if source[1] != target[1] and ranks[target[1]] >= ranks[source[1]]:
        return f"{source[0]}/{source[1]}/ must not include \"{target_path}\" ({target[0]}/{target[1]}/ is not below it)"
    return None


def library_of(path, named_files):
    """The CMake library that owns a source path ("session/x.hpp" -> orvia_session)."""
    stem = os.path.splitext(path)[0]
    if stem in named_files:
        return named_files[stem]
    parts = path.split("/")
    if parts[0] in ("platform", "services") and len(parts) > 2:
        return f"orvia_{parts[0]}_{parts[1]}"
    if parts[0] == "plugin":
        # The plug-in's support library and driver interface, shared with the host.
        if path in ("plugin/driver_interface.h", "plugin/support/values.h"):
            return "orvia_plugin_interface"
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


def resolve(root, path, kind, header):
    """The project file (from the root) that an include names, or None for a
    header from outside the project."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.join(os.path.dirname(path), header))
    candidates.append(header)
    for candidate in candidates:
        normal = os.path.normpath(candidate).replace(os.sep, "/")
        if normal.startswith("../") or normal.split("/")[0] not in PROJECT_FOLDERS:
            continue
        if os.path.isfile(os.path.join(root, normal)):
            return normal
    if header.split("/")[0] in PROJECT_FOLDERS and "/" in header:
        return os.path.normpath(header).replace(os.sep, "/")  # a project path that names no file
    return None


def code_only(text):
    """The text without comments, string literals and character literals;
    lines keep their numbers."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)) if m.group(0).startswith("/") else '""', text)


def check_file(root, path, deps, named_files, problems):
    folder = path.split("/")[0]
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
        text = file.read()
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        kind, header = match.groups()
        where = f"{path}:{number}"
        target = resolve(root, path, kind, header)
        shown = f"<{header}>" if kind == "<" else f"\"{header}\""
        if target is None and ".." in header.split("/"):
            problems.append(f"{where}: include no header through \"..\": {shown}")
            continue
        if target is None:
            if path.startswith(THIRD_PARTY_ANYWHERE):
                continue
            for library, pattern, places in THIRD_PARTY:
                if pattern.match(header) and not path.startswith(tuple(places)):
                    where_allowed = ", ".join(places) if places else "the tests"
                    problems.append(f"{where}: {folder}/ includes the {library} header {shown}; "
                                    f"it belongs in {where_allowed} (wrap it in a port there)")
                    break
            continue
        if not os.path.isfile(os.path.join(root, target)):
            problems.append(f"{where}: {shown} names no file of the project")
            continue
        if kind == "<" or ".." in header.split("/"):
            problems.append(f"{where}: include the project header {shown} as \"{target}\"")
        target_folder = target.split("/")[0]
        if not folder_allows(folder, target_folder):
            problems.append(f"{where}: {folder}/ must not include {shown} ({target_folder}/ is not below it)")
            continue
        sub_problem = sub_folder_problem(path, target)
        if sub_problem:
            problems.append(f"{where}: {sub_problem}")
            continue
        source_library, target_library = library_of(path, named_files), library_of(target, named_files)
        if (source_library and target_library and source_library != target_library
                and source_library in deps and target_library in deps
                and target_library not in closure(deps, source_library)):
            problems.append(f"{where}: {source_library} includes {shown} but does not link "
                            f"{target_library}; add it to the library's dependencies")
    if path.startswith(SYSTEM_CALLS_ANYWHERE):
        return
    allowed = OWNERS.get(path, set())
    for number, line in enumerate(code_only(text).splitlines(), 1):
        if line.lstrip().startswith("#"):
            continue
        for name, pattern, hint in SYSTEM_CALLS:
            if name not in allowed and pattern.search(line):
                problems.append(f"{path}:{number}: {name} outside the files that own it; {hint}")


def check(root):
    problems = []
    deps, named_files = read_dependencies(root)
    for folder in PROJECT_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                    check_file(root, path, deps, named_files, problems)
    for folder, ranks in SUB_RANK.items():
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for entry in sorted(os.listdir(os.path.join(root, folder))):
            if os.path.isdir(os.path.join(root, folder, entry)) and entry not in ranks:
                problems.append(f"{folder}/{entry}/: has no rank among the sub-folders of {folder}/; give it one")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} rule violation(s)")
        return 1
    print("include, clock and descriptor rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
