/*
 * Benchmarks the CommandExecutor in two ways. In the first, an injected WinInput callback copies
 * each submitted input block into a 4096-byte buffer, so the timing covers the executor's own
 * work. In the second, the keys go through XTest into the shared Xvfb server, and an X11 test
 * window must receive them. NoWindows stands in for the window system: it reports no foreground
 * window and ignores minimize and close. Each BENCHMARK_CAPTURE line runs the first function with
 * a different command type.
 */
#include "core/commands/command_executor.h"
#include "platform/linux/x11_test_window.h"
#include "support/xvfb.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <stdexcept>

namespace zandivo {
namespace {

class NoWindows : public platform::WindowSystem {
public:
    platform::WindowHandle foreground() override { return 0; }
    void minimize(platform::WindowHandle) override {}
    void close(platform::WindowHandle) override {}
};

// The executor's own cost: table lookup, records built, one SendInput call that keeps a copy
// of the block.
void executeWithRecordingSendInput(benchmark::State& state, const char* type) {
    std::array<std::byte, 4096> lastBlock{};
    NoWindows windows;
    const CommandExecutor executor(
        WinInput([&](std::uint32_t count, void* inputs, std::int32_t recordSize) {
            // The copy is clamped to the buffer, so a larger block is truncated. For example, 10
            // records of 40 bytes copy 400 bytes.
            const auto size = std::min<std::size_t>(
                lastBlock.size(), std::size_t{count} * static_cast<std::size_t>(recordSize));
            std::memcpy(lastBlock.data(), inputs, size);
            // Returning count reports every record as inserted.
            return count;
        }),
        windows);
    const RemoteCommand command(type);
    for (auto _ : state) {
        auto result = executor.execute(command);
        benchmark::DoNotOptimize(result);
        // Marks the copied block as used, so the copy is not optimized away.
        benchmark::DoNotOptimize(lastBlock.data());
    }
}
BENCHMARK_CAPTURE(executeWithRecordingSendInput, firstEntry_togglePlayPause, "togglePlayPause");
BENCHMARK_CAPTURE(executeWithRecordingSendInput, ytPlayPause, "ytPlayPause");
BENCHMARK_CAPTURE(executeWithRecordingSendInput, sixEvents_spLikeSong, "spLikeSong");
BENCHMARK_CAPTURE(executeWithRecordingSendInput, lastEntry_nfSkipIntro, "nfSkipIntro");
BENCHMARK_CAPTURE(executeWithRecordingSendInput, tenEvents_volumeUp, "volumeUp");

// From execute to the key release arriving at a focused X client, through XTest into Xvfb.
void keyCommandThroughXTest(benchmark::State& state) {
    test::Xvfb::shared();
    test::X11TestWindow window;
    const CommandExecutor executor;
    const RemoteCommand command("ytPlayPause");
    for (auto _ : state) {
        // Waits for two key events from the window, the press and the release. If either is
        // missing, the benchmark is marked failed and the loop stops.
        if (executor.execute(command) != CommandResult::success || !window.nextKey() ||
            !window.nextKey()) {
            state.SkipWithError("the key did not arrive");
            break;
        }
    }
}
// Runs nine repetitions and reports only their aggregates, in microseconds.
BENCHMARK(keyCommandThroughXTest)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace zandivo

BENCHMARK_MAIN();
