// Decoding a message body with `json::decode` against building the whole tree
// and reading the record from it, and against nlohmann's streaming parse
// alone. A pointer move (`input`, as the phone sends it) and a typed text with
// an accent both take the quick read of simdjson's On-Demand parser. `ratio`
// is decode ÷ tree and `ratio_streaming` decode ÷ streaming, timed in
// alternating rounds of the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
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

Bytes typedTextBody() { return json::encodeBytes(InputCommand(InputCommand::Action::text, 0, 0, "caf\u00e9", 0, 0)); }

Bytes body(const benchmark::State& state) { return state.range(0) == 0 ? pointerMoveBody() : typedTextBody(); }

InputCommand fromTree(const Bytes& body) { return json::fromValue<InputCommand>(json::parse(body)); }

InputCommand fromStreaming(const Bytes& body) {
    static constexpr auto keys = json::detail::fieldKeys<InputCommand>();
    std::array<json::Value, keys.size()> values;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!json::detail::readScalarMembersStreaming(text, keys, values)) std::abort();
    return json::Codec<InputCommand>::decodeFields(values);
}

void inputDecode(benchmark::State& state) {
    const Bytes text = body(state);
    for (auto _ : state) benchmark::DoNotOptimize(json::decode<InputCommand>(text));
}
BENCHMARK(inputDecode)->ArgName("typedText")->Arg(0)->Arg(1);

void inputFromTree(benchmark::State& state) {
    const Bytes text = body(state);
    for (auto _ : state) benchmark::DoNotOptimize(fromTree(text));
}
BENCHMARK(inputFromTree)->ArgName("typedText")->Arg(0)->Arg(1);

void inputFromStreaming(benchmark::State& state) {
    const Bytes text = body(state);
    for (auto _ : state) benchmark::DoNotOptimize(fromStreaming(text));
}
BENCHMARK(inputFromStreaming)->ArgName("typedText")->Arg(0)->Arg(1);

// The three ways in turn, 200 bodies a round each.
void inputDecodeRatio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int perRound = 200;
    const Bytes text = body(state);
    Clock::duration decoded{};
    Clock::duration tree{};
    Clock::duration streaming{};
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) benchmark::DoNotOptimize(json::decode<InputCommand>(text));
        decoded += Clock::now() - start;
        start = Clock::now();
        for (int i = 0; i < perRound; ++i) benchmark::DoNotOptimize(fromTree(text));
        tree += Clock::now() - start;
        start = Clock::now();
        for (int i = 0; i < perRound; ++i) benchmark::DoNotOptimize(fromStreaming(text));
        streaming += Clock::now() - start;
    }
    const double bodies = static_cast<double>(state.iterations()) * perRound;
    state.counters["decode_ns"] = std::chrono::duration<double, std::nano>(decoded).count() / bodies;
    state.counters["tree_ns"] = std::chrono::duration<double, std::nano>(tree).count() / bodies;
    state.counters["streaming_ns"] = std::chrono::duration<double, std::nano>(streaming).count() / bodies;
    state.counters["ratio"] = std::chrono::duration<double>(decoded) / std::chrono::duration<double>(tree);
    state.counters["ratio_streaming"] = std::chrono::duration<double>(decoded) / std::chrono::duration<double>(streaming);
}
BENCHMARK(inputDecodeRatio)->ArgName("typedText")->Arg(0)->Arg(1);

}  // namespace
}  // namespace orvia
