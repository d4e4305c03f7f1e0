// Decoding a pointer move's body (`input`, as the phone sends it): the
// streaming read of records whose fields hold single values, against building
// the whole tree and reading the record from it. `ratio` is streaming ÷ tree,
// timed in alternating rounds of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/input/input_command.hpp"
#include "core/json/json.hpp"

namespace orvia {
namespace {

static_assert(json::FlatRecord<InputCommand>);

Bytes pointerMoveBody() {
    InputCommand move(InputCommand::Action::move, 0.387, 0.512, "", 0, 0);
    move.generation = 2;
    return json::encodeBytes(move);
}

InputCommand fromTree(const Bytes& body) { return json::fromValue<InputCommand>(json::parse(body)); }

void pointerMoveStreaming(benchmark::State& state) {
    const Bytes body = pointerMoveBody();
    for (auto _ : state) benchmark::DoNotOptimize(json::decode<InputCommand>(body));
}
BENCHMARK(pointerMoveStreaming);

void pointerMoveFromTree(benchmark::State& state) {
    const Bytes body = pointerMoveBody();
    for (auto _ : state) benchmark::DoNotOptimize(fromTree(body));
}
BENCHMARK(pointerMoveFromTree);

// Both ways in turn, 200 bodies a round each.
void pointerMoveRatio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int perRound = 200;
    const Bytes body = pointerMoveBody();
    Clock::duration streaming{};
    Clock::duration tree{};
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) benchmark::DoNotOptimize(json::decode<InputCommand>(body));
        streaming += Clock::now() - start;
        start = Clock::now();
        for (int i = 0; i < perRound; ++i) benchmark::DoNotOptimize(fromTree(body));
        tree += Clock::now() - start;
    }
    const double rounds = static_cast<double>(state.iterations()) * perRound;
    state.counters["streaming_ns"] = std::chrono::duration<double, std::nano>(streaming).count() / rounds;
    state.counters["tree_ns"] = std::chrono::duration<double, std::nano>(tree).count() / rounds;
    state.counters["ratio"] = std::chrono::duration<double>(streaming) / std::chrono::duration<double>(tree);
}
BENCHMARK(pointerMoveRatio);

}  // namespace
}  // namespace orvia
