// The deframer on an arbitrary stream cut into arbitrary chunks must deliver exactly what it
// delivers for the whole stream in one chunk: the same payloads, then the same refusal.
#include "base/error.h"
#include "core/networking/zandivo_framer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> payloads;
    std::optional<std::string> refusal;
    bool operator==(const Outcome&) const = default;
};

Outcome deframe(const std::vector<QByteArray>& chunks) {
    zandivo::ZandivoFramer::Deframer deframer;
    std::vector<zandivo::ZandivoFramer::Payload> kept;
    Outcome outcome;
    for (const QByteArray& chunk : chunks) {
        deframer.feed(chunk);
        try {
            while (auto payload = deframer.next())
                kept.push_back(*payload);
        } catch (const zandivo::Error& e) {
            outcome.refusal = e.what();
            break;
        }
    }
    // Read only now, so payloads must have stayed intact while later chunks were cut.
    for (const auto& payload : kept)
        outcome.payloads.emplace_back(payload.bytes());
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> cuts;
    const std::size_t cutCount = input.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t i = 0; i < cutCount; ++i)
        cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    const std::string stream = input.ConsumeRemainingBytesAsString();
    const QByteArray whole(stream.data(), static_cast<qsizetype>(stream.size()));

    std::vector<QByteArray> chunks;
    qsizetype at = 0;
    for (std::size_t cut : cuts) {
        const qsizetype length = std::min(static_cast<qsizetype>(cut), whole.size() - at);
        chunks.push_back(whole.mid(at, length));
        at += length;
    }
    chunks.push_back(whole.mid(at));

    if (!(deframe(chunks) == deframe({whole})))
        std::abort();
    return 0;
}
