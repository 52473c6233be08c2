// Deframing throughput beside a plain memcpy of the same chunks, and one command round
// (decode a command, encode its result).
#include "core/networking/zandivo_framer.h"
#include "models/command_result.h"
#include "models/message_codec.h"
#include "models/remote_command.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace zandivo {
namespace {

constexpr qsizetype kChunkSize = 16 * 1024;
constexpr qsizetype kStreamSize = 8 * 1024 * 1024;

// About kStreamSize bytes of frames carrying payloads of the given size, cut into 16 KiB chunks.
std::vector<QByteArray> chunkedStream(qsizetype payloadSize) {
    // The frame is built once and appended until the stream reaches kStreamSize, so it can
    // overshoot by up to one frame. With 1 MiB payloads, the eighth frame brings the stream a
    // little past 8 MiB.
    const QByteArray frame = ZandivoFramer::frame(QByteArray(payloadSize, 'x'));
    QByteArray stream;
    while (stream.size() < kStreamSize)
        stream += frame;
    std::vector<QByteArray> chunks;
    // The chunks are cut without regard to frame boundaries, so frames span chunks, and the last
    // chunk may be shorter.
    for (qsizetype at = 0; at < stream.size(); at += kChunkSize)
        chunks.push_back(stream.mid(at, kChunkSize));
    return chunks;
}

// Sums the actual chunk sizes, which gives the byte count used for throughput.
qsizetype totalSize(const std::vector<QByteArray>& chunks) {
    qsizetype total = 0;
    for (const auto& chunk : chunks)
        total += chunk.size();
    return total;
}

void deframe(benchmark::State& state) {
    const auto chunks = chunkedStream(state.range(0));
    for (auto _ : state) {
        // A fresh Deframer in each iteration means no partial frame carries over between rounds.
        ZandivoFramer::Deframer deframer;
        std::size_t delivered = 0;
        for (const QByteArray& chunk : chunks) {
            deframer.feed(chunk);
            // Drains every completed payload after each feed, since one 16 KiB chunk can complete
            // many 64-byte frames.
            while (auto payload = deframer.next())
                delivered += payload->bytes().size();
        }
        benchmark::DoNotOptimize(delivered);
    }
    // Reporting bytes per iteration makes the results comparable with memcpyChunks.
    state.SetBytesProcessed(state.iterations() * totalSize(chunks));
}

// The floor: the same chunks copied once into a buffer that is kept between rounds.
void memcpyChunks(benchmark::State& state) {
    const auto chunks = chunkedStream(state.range(0));
    std::vector<char> destination(static_cast<std::size_t>(totalSize(chunks)));
    for (auto _ : state) {
        char* to = destination.data();
        for (const QByteArray& chunk : chunks) {
            std::memcpy(to, chunk.constData(), static_cast<std::size_t>(chunk.size()));
            to += chunk.size();
        }
        benchmark::DoNotOptimize(destination.data());
        // Forces the copied bytes to count as observed memory writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * totalSize(chunks));
}

void commandRound(benchmark::State& state) {
    const std::string payload = R"({"type":"volumeUp","step":0.05})";
    for (auto _ : state) {
        const auto command = decodeMessage<RemoteCommand>(payload);
        const std::string reply =
            encodeMessage(command.type() == "volumeUp"
                              ? CommandResult::success
                              : CommandResult::unsupported("Command \"" + command.type() +
                                                           "\" is not implemented on Windows"));
        benchmark::DoNotOptimize(reply.data());
    }
}

// Payloads range from 64 bytes to 1 MiB, from many frames per chunk to many chunks per frame.
BENCHMARK(deframe)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(memcpyChunks)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(commandRound);

} // namespace
} // namespace zandivo

BENCHMARK_MAIN();
