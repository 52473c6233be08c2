/*
 * Checks the length-prefixed framing of ZandivoFramer: frame puts a four-byte big-endian length
 * before the payload, and a Deframer fed chunks split at any point gives back each payload once it
 * is complete. The table-driven cases run chunk lists through deframe, which records after which
 * chunk each payload or refusal appeared. The other tests cover the header bytes, payloads sharing
 * the chunk's memory, the memory held for lengths announced but not yet sent, a lowered length
 * limit, and a refusal repeating on later calls.
 */
#include "base/error.h"
#include "core/networking/zandivo_framer.h"

#include <gmock/gmock.h>
#include <initializer_list>
#include <malloc.h>
#include <optional>
#include <string>
#include <vector>

namespace zandivo {
namespace {

using testing::ElementsAreArray;

// Builds raw bytes from ints so that headers can be written out byte by byte, for example {0x00,
// 0x10, 0x00, 0x01}.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

QByteArray filled(qsizetype size) {
    return QByteArray(size, 'x');
}

// The last chunk is shorter when the size is not a multiple. The 9-byte framed "hello" split by 1
// gives 9 chunks.
std::vector<QByteArray> split(const QByteArray& stream, qsizetype chunkSize) {
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < stream.size(); at += chunkSize)
        chunks.push_back(stream.mid(at, chunkSize));
    return chunks;
}

// What the deframer produced, and after which chunk (its index) each thing appeared.
struct Event {
    // This is an index into the chunk list, not a byte offset.
    int afterChunk;
    std::string payload;
    // Set only for the refusal, in which case payload stays empty.
    std::optional<std::string> error;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* os) {
    *os << "{after chunk " << event.afterChunk << ", ";
    if (event.error)
        *os << "error \"" << *event.error << "\"}";
    else
        *os << event.payload.size() << " payload bytes \"" << event.payload.substr(0, 16) << "\"}";
}

Event payload(int afterChunk, const QByteArray& bytes) {
    return {afterChunk, bytes.toStdString(), std::nullopt};
}
Event failure(int afterChunk, std::string message) {
    return {afterChunk, {}, std::move(message)};
}

// Feeds every chunk and keeps every payload to the end, so the comparison also shows that
// payloads stay intact while later chunks are cut.
std::vector<Event> deframe(const std::vector<QByteArray>& chunks) {
    ZandivoFramer::Deframer deframer;
    std::vector<std::pair<int, ZandivoFramer::Payload>> kept;
    std::optional<Event> refusal;
    // Feeding stops at the first refusal, so later chunks never reach the deframer, and at most
    // one failure appears, always last.
    for (int index = 0; index < static_cast<int>(chunks.size()) && !refusal; ++index) {
        deframer.feed(chunks[static_cast<std::size_t>(index)]);
        try {
            // next is drained after every chunk, because one chunk can complete several frames.
            while (auto next = deframer.next())
                kept.emplace_back(index, *next);
        } catch (const Error& e) {
            refusal = failure(index, e.what());
        }
    }
    std::vector<Event> events;
    for (const auto& [index, bytes] : kept)
        events.push_back({index, std::string(bytes.bytes()), std::nullopt});
    if (refusal)
        events.push_back(*refusal);
    return events;
}

struct DeframeCase {
    const char* name;
    std::vector<QByteArray> chunks;
    std::vector<Event> expected;
};

void PrintTo(const DeframeCase& c, std::ostream* os) {
    *os << c.name;
}

class DeframerCases : public testing::TestWithParam<DeframeCase> {};

TEST_P(DeframerCases, DeliversExactlyTheFramedPayloads) {
    EXPECT_THAT(deframe(GetParam().chunks), ElementsAreArray(GetParam().expected));
}

// frame("hello") is 9 bytes: a 4-byte header followed by the 5 payload bytes. The cases below cut
// it at 2, 3 or 6.
const QByteArray hello = ZandivoFramer::frame("hello");
// 1048576 is the default largest payload, as the refusal messages below state.
const QByteArray largest = filled(1048576);

INSTANTIATE_TEST_SUITE_P(
    Frames, DeframerCases,
    testing::Values(
        DeframeCase{"EmptyPayloadThenNextFrame",
                    {ZandivoFramer::frame("") + ZandivoFramer::frame("{}")},
                    {payload(0, ""), payload(0, "{}")}},
        DeframeCase{"OneBytePerChunkDeliveredOnceWhole", split(hello, 1), {payload(8, "hello")}},
        DeframeCase{
            "ThreeFramesInOneChunk",
            {ZandivoFramer::frame("a") + ZandivoFramer::frame("bb") + ZandivoFramer::frame("ccc")},
            {payload(0, "a"), payload(0, "bb"), payload(0, "ccc")}},
        DeframeCase{
            "HeaderSplitAcrossChunks", {hello.first(2), hello.sliced(2)}, {payload(1, "hello")}},
        DeframeCase{"PayloadSpreadOverChunksFollowedByAFrame",
                    {hello.first(6), hello.sliced(6) + ZandivoFramer::frame("next").first(5),
                     ZandivoFramer::frame("next").sliced(5)},
                    {payload(1, "hello"), payload(2, "next")}},
        DeframeCase{"LargestPayloadAcceptedOnceComplete",
                    split(ZandivoFramer::frame(largest), 16384),
                    {payload(64, largest)}},
        DeframeCase{"OneByteOverTheLimitRefusedAtOnce",
                    {bytes({0x00, 0x10, 0x00, 0x01}), filled(100)},
                    {failure(0, "Frame payload too large: 1048577 bytes (max 1048576)")}},
        DeframeCase{"LargestLengthReadUnsigned",
                    {hello + bytes({0xFF, 0xFF, 0xFF, 0xFF}) + filled(10)},
                    {payload(0, "hello"),
                     failure(0, "Frame payload too large: 4294967295 bytes (max 1048576)")}},
        DeframeCase{"OversizedHeaderSplitRefusedWhenComplete",
                    {bytes({0x00, 0x10}), bytes({0x00, 0x01})},
                    {failure(1, "Frame payload too large: 1048577 bytes (max 1048576)")}},
        DeframeCase{
            "TruncatedHeaderAtTheEndDropped", {hello + bytes({0x00, 0x00})}, {payload(0, "hello")}},
        DeframeCase{"TruncatedPayloadAtTheEndDropped", {hello.first(6), hello.sliced(6, 1)}, {}},
        DeframeCase{"EmptyChunksChangeNothing",
                    {QByteArray(), hello.first(3), QByteArray(), hello.sliced(3)},
                    {payload(3, "hello")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZandivoFramer, FrameWritesTheBigEndianLengthBeforeTheBytes) {
    EXPECT_EQ(ZandivoFramer::frame(""), bytes({0, 0, 0, 0}));
    EXPECT_EQ(ZandivoFramer::frame("{}"), bytes({0x00, 0x00, 0x00, 0x02, 0x7B, 0x7D}));
    // 0x010203 is 66051 payload bytes, and only the 4-byte header is compared.
    EXPECT_EQ(ZandivoFramer::frame(filled(0x010203)).first(4), bytes({0x00, 0x01, 0x02, 0x03}));
}

TEST(ZandivoFramer, PayloadsInsideOneChunkShareItsBytes) {
    const QByteArray chunk = ZandivoFramer::frame("one") + ZandivoFramer::frame("two");
    ZandivoFramer::Deframer deframer;
    deframer.feed(chunk);
    const auto first = deframer.next();
    const auto second = deframer.next();
    ASSERT_TRUE(first && second);
    // frame("one") is 7 bytes, so "one" starts at offset 4 and "two" at 7 + 4 = 11. Equal pointers
    // show that each payload views the chunk's memory rather than a copy.
    EXPECT_EQ(first->bytes().data(), chunk.constData() + 4);
    EXPECT_EQ(second->bytes().data(), chunk.constData() + 11);
}

// A header alone costs nothing: the payload's buffer grows with the bytes that arrived.
TEST(ZandivoFramer, AnnouncedLengthsAreNotHeldAhead) {
    // In glibc's mallinfo2, uordblks counts heap bytes in use and hblkhd counts bytes in mmapped
    // blocks. Large allocations can land in the latter, so both are summed.
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    std::vector<ZandivoFramer::Deframer> deframers(64);
    for (auto& deframer : deframers) {
        // Each header announces 0x00100000, which is 1 MiB, yet only 32 bytes arrive. Reserving
        // the announced length up front would hold 64 MiB, far over the 1 MiB bound.
        deframer.feed(bytes({0x00, 0x10, 0x00, 0x00}) + filled(16));
        ASSERT_EQ(deframer.next(), std::nullopt);
        deframer.feed(filled(16));
        ASSERT_EQ(deframer.next(), std::nullopt);
    }
    const std::size_t held = mallinfo2().uordblks + mallinfo2().hblkhd - before;
    EXPECT_LT(held, 1024u * 1024u) << "64 half-sent frames of 1 MiB";
}

TEST(ZandivoFramer, TheLongestPayloadCanBeLowered) {
    ZandivoFramer::Deframer deframer;
    deframer.setMaxPayloadLength(16384);
    // The second header, 0x00004001, is 16385, one over the lowered limit. The first frame passes
    // and the second is refused.
    deframer.feed(ZandivoFramer::frame(filled(16384)) + bytes({0x00, 0x00, 0x40, 0x01}));
    EXPECT_EQ(deframer.next()->bytes().size(), 16384u);
    try {
        deframer.next();
        ADD_FAILURE() << "a payload of 16385 bytes was taken";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Frame payload too large: 16385 bytes (max 16384)");
    }
}

TEST(ZandivoFramer, RefusalIsFinal) {
    ZandivoFramer::Deframer deframer;
    deframer.feed(bytes({0x00, 0x10, 0x00, 0x01}) + hello);
    EXPECT_THROW(deframer.next(), Error);
    // The call after a refusal throws as well, so reading cannot go on past a bad length.
    EXPECT_THROW(deframer.next(), Error);
}

} // namespace
} // namespace zandivo
