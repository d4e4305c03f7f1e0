// The folder walk of the file library over a tree of 20,000 entries (the
// walk's item limit): a listing of everything and a search by name. The
// library gives a walk 2.0 s; the goal is under 0.5 s on two cores.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.hpp"
#include "files/library/remote_file_scanner.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;

constexpr int folders = 200;
constexpr int filesPerFolder = 98;  // with the 210 folders: 19,810 entries

// The tree, made once per run in a temporary folder and removed at exit.
class Tree {
public:
    Tree() {
        const char* words[] = {"Report", "Résumé", "invoice", "Photo", "notes", "Tax", "draft", "final"};
        for (int f = 0; f < folders; ++f) {
            const auto folder = root_ / ("Folder " + std::to_string(f / 20)) / ("Project " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < filesPerFolder; ++i) {
                std::ofstream(folder / (std::string(words[(f + i) % 8]) + " " + words[i % 8] + " " + std::to_string(i) +
                                        ".txt"))
                    << i;
            }
        }
    }
    const fs::path& root() const { return root_; }

private:
    testing::TemporaryFolder folder_{"orvia-bench-scan"};
    const fs::path root_ = folder_.path();
};

const Tree& tree() {
    static const Tree instance;
    return instance;
}

void scan(benchmark::State& state, const std::string& text) {
    const RemoteFileScanner scanner(fs::temp_directory_path() / "no-home", SystemClocks::shared());
    std::size_t found = 0;
    for (auto _ : state) {
        const auto result = scanner.scan({tree().root()}, std::nullopt, text, 20'000, 2.0);
        found = result.entries.size();
        if (result.partial) state.SkipWithError("the walk was cut short");
        benchmark::DoNotOptimize(result.entries.data());
    }
    state.counters["entries"] = static_cast<double>(found);
}

void listEverything(benchmark::State& state) { scan(state, ""); }
BENCHMARK(listEverything)->Unit(benchmark::kMillisecond)->UseRealTime();

void searchByName(benchmark::State& state) { scan(state, "tax report"); }
BENCHMARK(searchByName)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvia
