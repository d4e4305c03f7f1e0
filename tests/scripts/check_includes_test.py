#!/usr/bin/env python3
"""The include check refuses each kind of violation in a small tree and
accepts the tree without it."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_includes  # noqa: E402

TREE = {
    "base/CMakeLists.txt": "orvia_library(orvia_base)\n",
    "base/clock.hpp": "#pragma once\n",
    "core/CMakeLists.txt": "orvia_library(orvia_core DEPS orvia_base)\n",
    "core/records/audio.hpp": '#pragma once\n#include "base/clock.hpp"\n',
    "screen/CMakeLists.txt": "orvia_library(orvia_screen DEPS orvia_core)\n",
    "screen/route/media_route.hpp": '#pragma once\n#include "core/records/audio.hpp"\n',
    "screen/route/media_route.cpp": '#include "screen/route/media_route.hpp"\n',
    "files/CMakeLists.txt": "orvia_library(orvia_files DEPS orvia_core)\n",
    "files/outgoing_file.hpp": "#pragma once\n",
    "files/outgoing_file.cpp": ('#include <sys/stat.h>\n#include "core/records/audio.hpp"\n'
                                '// Freed with free(), closed with ::close(fd).\n'
                                'void OutgoingFile::close() { const char* text = "sleep_for free( ::close("; }\n'),
    "services/audio/CMakeLists.txt": "orvia_library(orvia_services_audio DEPS orvia_core)\n",
    "services/audio/host_audio.hpp": '#pragma once\n#include "core/records/audio.hpp"\n',
    "services/utilities/CMakeLists.txt": "orvia_library(orvia_services_utilities DEPS orvia_services_audio)\n",
    "services/utilities/host_utilities.hpp": '#pragma once\n#include "services/audio/host_audio.hpp"\n',
    "platform/x11/CMakeLists.txt": "orvia_library(orvia_platform_x11 DEPS orvia_screen)\n",
    "platform/x11/x11_handles.hpp": "#pragma once\n#include <xcb/xcb.h>\n#include <cstdlib>\n"
                                    "inline void drop(void* reply) { std::free(reply); }\n",
    "platform/x11/x11_desktop.cpp": '#include "platform/x11/x11_handles.hpp"\n#include "screen/route/media_route.hpp"\n',
    "tests/screen/media_route_test.cpp": ('#include "platform/x11/x11_handles.hpp"\n#include <openssl/ssl.h>\n'
                                          '#include <gtest/gtest.h>\n'),
    "bench/capture.cpp": "#include <chrono>\nauto start = std::chrono::steady_clock::now();\n",
}

# (file, line added at its end, what the report says)
VIOLATIONS = [
    ("screen/route/media_route.hpp", "#include <platform/x11/x11_handles.hpp>",
     'screen/ must not include <platform/x11/x11_handles.hpp> (platform/ is not below it)'),
    ("screen/route/media_route.hpp", "#include <platform/x11/x11_handles.hpp>",
     'include the project header <platform/x11/x11_handles.hpp> as "platform/x11/x11_handles.hpp"'),
    ("screen/route/media_route.cpp", '#include "../../platform/x11/x11_handles.hpp"',
     'screen/ must not include "../../platform/x11/x11_handles.hpp"'),
    ("screen/route/media_route.cpp", '#include "../route/media_route.hpp"',
     'include the project header "../route/media_route.hpp" as "screen/route/media_route.hpp"'),
    ("screen/route/media_route.cpp", '#include "../../elsewhere/secret.hpp"',
     'include no header through "..": "../../elsewhere/secret.hpp"'),
    ("screen/route/media_route.cpp", "#include <openssl/ssl.h>", "screen/ includes the OpenSSL header <openssl/ssl.h>"),
    ("files/outgoing_file.cpp", "#include <curl/curl.h>", "files/ includes the libcurl header <curl/curl.h>"),
    ("files/outgoing_file.cpp", '#include "screen/route/media_route.hpp"', "files/ must not include"),
    ("core/records/audio.hpp", "#include <asio/io_context.hpp>", "core/ includes the Asio header"),
    ("services/audio/host_audio.hpp", '#include "services/utilities/host_utilities.hpp"',
     'services/audio/ must not include "services/utilities/host_utilities.hpp"'),
    ("platform/x11/x11_desktop.cpp", '#include "files/outgoing_file.hpp"',
     'orvia_platform_x11 includes "files/outgoing_file.hpp" but does not link orvia_files'),
    ("services/utilities/host_utilities.hpp", '#include "services/utilities/audio_hardware.hpp"',
     '"services/utilities/audio_hardware.hpp" names no file of the project'),
    ("screen/route/media_route.cpp", "auto t = std::chrono::steady_clock::now();", "steady_clock outside"),
    ("screen/route/media_route.cpp", "auto t = std::chrono::system_clock::now();", "system_clock outside"),
    ("screen/route/media_route.cpp", "void nap() { std::this_thread::sleep_for(d); }", "sleep_for outside"),
    ("screen/route/media_route.cpp", "void nap() { ::usleep(10); }", "a sleep call outside"),
    ("files/outgoing_file.cpp", "void shut(int fd) { ::close(fd); }", "::close( outside"),
    ("platform/x11/x11_desktop.cpp", "void drop(void* p) { std::free(p); }", "free( outside"),
    ("platform/x11/x11_desktop.cpp", "void drop(void* p) { free(p); }", "free( outside"),
    ("tests/screen/media_route_test.cpp", "void shut(int fd) { ::close(fd); }", "::close( outside"),
]


def write_tree(root, extra=None):
    for path, text in TREE.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as file:
            file.write(text)
    for name in ("services/playback", "services/microphone"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    if extra:
        path, line = extra
        with open(os.path.join(root, path), "a", encoding="utf-8") as file:
            file.write(line + "\n")


class CheckIncludesTest(unittest.TestCase):
    def test_the_tree_without_violations_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root)
            self.assertEqual(check_includes.check(root), [])

    def test_each_violation_is_reported_at_its_line(self):
        for path, line, expected in VIOLATIONS:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                write_tree(root, (path, line))
                problems = check_includes.check(root)
                number = TREE[path].count("\n") + 1
                self.assertTrue(any(p.startswith(f"{path}:{number}: ") and expected in p for p in problems),
                                problems)

    def test_a_services_sub_folder_without_a_rank_is_reported(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root)
            os.makedirs(os.path.join(root, "services", "radio"))
            self.assertIn("services/radio/: has no rank among the sub-folders of services/; give it one",
                          check_includes.check(root))


if __name__ == "__main__":
    unittest.main()
