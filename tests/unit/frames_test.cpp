// The video channel's wire format: exact message sizes and bytes from the
// senders, and the reassembler's handling of what an unordered, lossy
// channel delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "frames/chunk_assembler.h"
#include "frames/frame_format.h"
#include "frames/frame_sender.h"
#include "support/log_capture.h"

namespace norvane::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects what the senders put on the channel; can fail the n-th send.
class CollectingChannel : public BinaryChannel {
 public:
  // The default -1 never equals a message count, so the channel accepts every send.
  explicit CollectingChannel(int failAt = -1) : failAt_(failAt) {}
  base::Result<void> send(std::span<const std::uint8_t> message) override {
    // Failed sends store nothing, so once the count reaches failAt_ every later send fails as
    // well; failedCalls thus counts the first failure and each attempt after it.
    if (static_cast<int>(messages.size()) == failAt_) {
      ++failedCalls;
      return base::makeError("channel closed");
    }
    messages.emplace_back(message.begin(), message.end());
    return {};
  }
  std::vector<Bytes> messages;
  int failedCalls = 0;

 private:
  int failAt_;
};

Bytes patterned(std::size_t n) {
  Bytes b(n);
  // Bytes vary with position, so a piece put at the wrong offset changes the reassembled result.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

struct SizeCase {
  const char* name;
  int path;  // 4 or 5: sendChunked with that frame type; 6: sendChunkedH264
  std::size_t payload;
  std::vector<std::size_t> messageSizes;
  std::uint8_t firstKind;
};

TEST(FrameSender, MessageSizesAtTheThresholds) {
  // Sizes follow from messages of at most 16384 bytes and the header sizes: JPEG frame 9 and its
  // chunk 15, region 13 and 19, H.264 frame 10 and chunk 16. A JPEG payload stays single while it
  // fits one chunk's piece, 16384 - 15 = 16369, so 16370 goes as 16384 and 15 + 1 = 16. H.264
  // fills a whole single message, 16374 + 10 = 16384, but chunks carry 16368, so 16375 goes as
  // 16384 and 16 + 7 = 23.
  const std::vector<SizeCase> cases = {
      {"jpeg frame fits", 4, 16369, {16378}, kJpegFrame},
      {"jpeg frame one over", 4, 16370, {16384, 16}, kJpegFrameChunk},
      {"jpeg region fits", 5, 16365, {16378}, kJpegRegion},
      {"jpeg region one over", 5, 16366, {16384, 20}, kJpegRegionChunk},
      {"h264 fits", 6, 16374, {16384}, kH264Frame},
      {"h264 one over", 6, 16375, {16384, 23}, kH264FrameChunk},
      {"jpeg frame three chunks", 4, 2 * 16369 + 5, {16384, 16384, 20}, kJpegFrameChunk},
      {"jpeg largest", 4, 255 * 16369, std::vector<std::size_t>(255, 16384), kJpegFrameChunk},
      {"region largest", 5, 255 * 16365, std::vector<std::size_t>(255, 16384), kJpegRegionChunk},
      {"h264 largest", 6, 255 * 16368, std::vector<std::size_t>(255, 16384), kH264FrameChunk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectingChannel ch;
    const Bytes payload = patterned(c.payload);
    auto sent = c.path == 6 ? sendChunkedH264(ch, 1920, 1080, true, payload)
                            : sendChunked(ch, static_cast<std::uint8_t>(c.path), 10, 20, 1920, 1080, payload);
    ASSERT_TRUE(sent.ok()) << sent.error();
    std::vector<std::size_t> sizes;
    for (const auto& m : ch.messages) sizes.push_back(m.size());
    EXPECT_EQ(sizes, c.messageSizes);
    // Only the first message's kind is checked: a single-message kind or the matching chunk kind.
    EXPECT_EQ(ch.messages.front()[0], c.firstKind);
    for (const auto& m : ch.messages) EXPECT_LE(m.size(), kMaxVideoMessage);
  }
}

TEST(FrameSender, RefusesPicturesNeedingMoreThan255Chunks) {
  // Each size is one byte more than 255 full pieces on that path, so it would need a 256th chunk.
  const std::vector<std::pair<int, std::size_t>> cases = {{4, 255 * 16369 + 1}, {5, 255 * 16365 + 1}, {6, 255 * 16368 + 1}};
  for (const auto& [path, size] : cases) {
    CollectingChannel ch;
    const std::uint32_t idBefore = chunkFrameID.load();
    const Bytes payload(size, 0xAB);
    auto sent = path == 6 ? sendChunkedH264(ch, 1, 1, false, payload)
                          : sendChunked(ch, static_cast<std::uint8_t>(path), 0, 0, 1, 1, payload);
    EXPECT_FALSE(sent.ok());
    EXPECT_NE(sent.error().find("256 chunks"), std::string::npos) << sent.error();
    EXPECT_TRUE(ch.messages.empty());
    EXPECT_EQ(chunkFrameID.load(), idBefore) << "no identifier is taken for a refused picture";
  }
}

TEST(FrameSender, HeadersAreByteExact) {
  // JPEG frame: kind, width and height big-endian, length big-endian.
  {
    CollectingChannel ch;
    ASSERT_TRUE(sendChunked(ch, 4, 0, 0, 1920, 1080, Bytes{0xFF, 0xD8, 0xFF}).ok());
    // Kind 1, then 1920 = 0x0780 and 1080 = 0x0438, then the length 3 in four bytes.
    EXPECT_EQ(ch.messages[0], (Bytes{1, 0x07, 0x80, 0x04, 0x38, 0, 0, 0, 3, 0xFF, 0xD8, 0xFF}));
  }
  // JPEG region.
  {
    CollectingChannel ch;
    ASSERT_TRUE(sendChunked(ch, 5, 0x0102, 0x0304, 0x0506, 0x0708, Bytes{9}).ok());
    // Kind 2, then x, y, width and height as two big-endian bytes each, then the length 1.
    EXPECT_EQ(ch.messages[0], (Bytes{2, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 9}));
  }
  // H.264 frame with and without the keyframe flag.
  for (bool key : {true, false}) {
    CollectingChannel ch;
    ASSERT_TRUE(sendChunkedH264(ch, 1920, 1080, key, Bytes{0, 0, 0, 1}).ok());
    // Kind 3, the geometry, one key byte of 1 or 0, then the length 4.
    EXPECT_EQ(ch.messages[0], (Bytes{3, 0x07, 0x80, 0x04, 0x38, key ? std::uint8_t{1} : std::uint8_t{0}, 0, 0, 0,
                                     4, 0, 0, 0, 1}));
  }
  // Chunk headers: identifier and total little-endian, geometry big-endian.
  {
    chunkFrameID = 0x01020303;  // the next picture takes 0x01020304
    CollectingChannel ch;
    ASSERT_TRUE(sendChunked(ch, 4, 0, 0, 1920, 1080, patterned(16370)).ok());
    ASSERT_EQ(ch.messages.size(), 2u);
    const Bytes head(ch.messages[1].begin(), ch.messages[1].begin() + 15);
    // Identifier 0x01020304 as 04 03 02 01, index 1 of count 2, the total 16370 = 0x3FF2 as F2 3F
    // 00 00, then 1920 and 1080 big-endian.
    EXPECT_EQ(head, (Bytes{4, 0x04, 0x03, 0x02, 0x01, 1, 2, 0xF2, 0x3F, 0, 0, 0x07, 0x80, 0x04, 0x38}));
    EXPECT_EQ(ch.messages[0][5], 0);  // index of the first chunk
  }
  {
    // With the counter at 0 the next chunked picture takes identifier 1, since the counter is
    // advanced before use.
    chunkFrameID = 0;
    CollectingChannel ch;
    ASSERT_TRUE(sendChunked(ch, 5, 0x0102, 0x0304, 0x0506, 0x0708, patterned(16366)).ok());
    const Bytes head(ch.messages[0].begin(), ch.messages[0].begin() + 19);
    // The region chunk header is 19 bytes: after the total 16366 = 0x3FEE come x, y, width and
    // height.
    EXPECT_EQ(head, (Bytes{5, 1, 0, 0, 0, 0, 2, 0xEE, 0x3F, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
  {
    chunkFrameID = 0;
    CollectingChannel ch;
    ASSERT_TRUE(sendChunkedH264(ch, 1280, 720, true, patterned(16375)).ok());
    const Bytes head(ch.messages[1].begin(), ch.messages[1].begin() + 16);
    // The H.264 chunk header is 16 bytes: total 16375 = 0x3FF7, 1280 = 0x0500, 720 = 0x02D0, then
    // the key byte.
    EXPECT_EQ(head, (Bytes{6, 1, 0, 0, 0, 1, 2, 0xF7, 0x3F, 0, 0, 0x05, 0x00, 0x02, 0xD0, 1}));
    // The second chunk carries 16375 - 16368 = 7 bytes.
    EXPECT_EQ(ch.messages[1].size() - 16, 7u);
  }
}

TEST(FrameSender, IdentifiersAdvanceOnlyForChunkedPicturesAndWrap) {
  chunkFrameID = 0xFFFFFFFE;
  CollectingChannel ch;
  ASSERT_TRUE(sendChunked(ch, 4, 0, 0, 1, 1, patterned(100)).ok());  // single message: no identifier
  EXPECT_EQ(chunkFrameID.load(), 0xFFFFFFFEu);
  ASSERT_TRUE(sendChunked(ch, 4, 0, 0, 1, 1, patterned(20000)).ok());
  // 20000 bytes need two chunks, so this picture takes 0xFFFFFFFF.
  EXPECT_EQ(chunkFrameID.load(), 0xFFFFFFFFu);
  ASSERT_TRUE(sendChunkedH264(ch, 1, 1, false, patterned(20000)).ok());  // shared with H.264, wraps to 0
  EXPECT_EQ(chunkFrameID.load(), 0u);
  const Bytes& last = ch.messages.back();
  // Bytes 1 to 4 of a chunk hold the identifier, here the wrapped 0.
  EXPECT_EQ(Bytes(last.begin() + 1, last.begin() + 5), (Bytes{0, 0, 0, 0}));
}

TEST(FrameSender, EmptyPayloadSendsNothingAndFirstErrorStops) {
  CollectingChannel quiet;
  // An empty payload succeeds without touching the channel.
  EXPECT_TRUE(sendChunked(quiet, 4, 0, 0, 1, 1, {}).ok());
  EXPECT_TRUE(sendChunkedH264(quiet, 1, 1, true, {}).ok());
  EXPECT_TRUE(quiet.messages.empty());

  CollectingChannel failing(1);  // the second send fails
  // 3 * 16369 bytes make three full chunks, and the second send fails.
  auto sent = sendChunked(failing, 4, 0, 0, 1, 1, patterned(3 * 16369));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "channel closed");
  EXPECT_EQ(failing.messages.size(), 1u);
  EXPECT_EQ(failing.failedCalls, 1) << "nothing is sent after the failure";

  EXPECT_FALSE(sendChunked(quiet, 3, 0, 0, 1, 1, patterned(10)).ok()) << "only kinds 4 and 5 are JPEG senders";
}

TEST(FrameSender, H264WritesOneDiagnosticLinePerPicture) {
  testing::LogCapture log;
  // Single messages take no identifier, so the first chunked picture here takes 42 and the failing
  // one 43.
  chunkFrameID = 41;
  CollectingChannel ch;
  ASSERT_TRUE(sendChunkedH264(ch, 1920, 1080, true, patterned(100)).ok());
  // 40000 bytes over 16368-byte pieces need three chunks.
  ASSERT_TRUE(sendChunkedH264(ch, 1920, 1080, false, patterned(40000)).ok());
  CollectingChannel failing(1);
  ASSERT_FALSE(sendChunkedH264(failing, 640, 480, false, patterned(40000)).ok());
  EXPECT_TRUE(log.contains("[DIAG-TX] H264 single msg: size=100 key=true 1920x1080")) << log.text();
  EXPECT_TRUE(log.contains("[DIAG-TX] H264 chunked: frameID=42 size=40000 chunks=3 key=false 1920x1080"));
  // Chunks are logged counting from 1, so the failed second of three shows as 2/3.
  EXPECT_TRUE(log.contains("[DIAG-TX] H264 chunk send ERROR: frameID=43 chunk=2/3 err=channel closed"));
}

// --- reassembler ---

struct Counters {
  // The reassembler counters are process-wide, so tests compare differences taken with since
  // rather than absolute values.
  std::uint64_t rx, created, complete, discard;
  static Counters now() {
    return {chunkAsmChunksRx.load(), chunkAsmNewFrame.load(), chunkAsmComplete.load(), chunkAsmDiscard.load()};
  }
  Counters since(const Counters& before) const {
    return {rx - before.rx, created - before.created, complete - before.complete, discard - before.discard};
  }
  bool operator==(const Counters&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counters& c) {
  return os << "{rx " << c.rx << ", created " << c.created << ", complete " << c.complete << ", discard "
            << c.discard << "}";
}

// Splits a payload with the real senders; regions use x 100 and y 200.
std::vector<Bytes> chunksOf(int path, const Bytes& payload, bool key = true) {
  CollectingChannel ch;
  auto sent = path == 6 ? sendChunkedH264(ch, 1920, 1080, key, payload)
                        : sendChunked(ch, static_cast<std::uint8_t>(path), 100, 200, 1920, 1080, payload);
  EXPECT_TRUE(sent.ok());
  return ch.messages;
}

// A chunk message built by hand.
Bytes chunk(std::uint8_t kind, std::uint32_t id, int index, int count, std::uint32_t total, const Bytes& piece,
            std::uint16_t w = 1920, std::uint16_t h = 1080) {
  // Same field order as the senders: identifier and total little-endian, width and height
  // big-endian, 15 bytes before any extras.
  Bytes m = {kind,
             static_cast<std::uint8_t>(id),
             static_cast<std::uint8_t>(id >> 8),
             static_cast<std::uint8_t>(id >> 16),
             static_cast<std::uint8_t>(id >> 24),
             static_cast<std::uint8_t>(index),
             static_cast<std::uint8_t>(count),
             static_cast<std::uint8_t>(total),
             static_cast<std::uint8_t>(total >> 8),
             static_cast<std::uint8_t>(total >> 16),
             static_cast<std::uint8_t>(total >> 24),
             static_cast<std::uint8_t>(w >> 8),
             static_cast<std::uint8_t>(w),
             static_cast<std::uint8_t>(h >> 8),
             static_cast<std::uint8_t>(h)};
  // Four zero bytes bring a region chunk header to 19 bytes; an H.264 chunk gets a key byte of 1.
  if (kind == kJpegRegionChunk) m.insert(m.end(), {0, 0, 0, 0});
  if (kind == kH264FrameChunk) m.push_back(1);
  m.insert(m.end(), piece.begin(), piece.end());
  return m;
}

TEST(ChunkAssembler, RoundTripsEveryKindInAnyOrder) {
  struct Case {
    int path;
    std::vector<int> order;
    Bytes expectedHeader;
  };
  const std::size_t size = 2 * 16369 + 100;  // three chunks on every path
  const std::vector<Case> cases = {
      {4, {0, 1, 2}, {1, 0x07, 0x80, 0x04, 0x38}},
      {4, {2, 0, 1}, {1, 0x07, 0x80, 0x04, 0x38}},
      {5, {1, 2, 0}, {2, 0, 100, 0, 200, 0x07, 0x80, 0x04, 0x38}},
      {6, {2, 1, 0}, {3, 0x07, 0x80, 0x04, 0x38, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.order) + " path " + std::to_string(c.path));
    const Bytes payload = patterned(size);
    const auto chunks = chunksOf(c.path, payload);
    ASSERT_EQ(chunks.size(), 3u);
    chunkAssembler asm_;
    const Counters before = Counters::now();
    std::optional<Bytes> out;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      // Chunks arrive in the case's order, and only the last call may return the picture.
      out = asm_.process(chunks[static_cast<std::size_t>(c.order[i])]);
      if (i + 1 < c.order.size()) {
        EXPECT_FALSE(out.has_value()) << "completed early at step " << i;
      }
    }
    ASSERT_TRUE(out.has_value());
    // The result has the single-message form: the header, the length big-endian, then the payload.
    Bytes expected = c.expectedHeader;
    expected.insert(expected.end(),
                    {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                     static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(*out, expected);
    // Three chunks received, one picture started and one completed, none discarded.
    EXPECT_EQ(Counters::now().since(before), (Counters{3, 1, 1, 0}));
    // A completed picture is no longer held.
    EXPECT_EQ(asm_.pendingPictures(), 0u);
    EXPECT_EQ(classifyVideoMessage(*out), VideoMessageClass::frame);
  }
}

TEST(ChunkAssembler, DuplicateDoesNotCompleteEarlyAndReplacesTheFirstCopy) {
  chunkAssembler asm_;
  const Counters before = Counters::now();
  EXPECT_FALSE(asm_.process(chunk(4, 7, 0, 3, 9, {1, 1, 1})));
  EXPECT_FALSE(asm_.process(chunk(4, 7, 1, 3, 9, {2, 2, 2})));
  EXPECT_FALSE(asm_.process(chunk(4, 7, 1, 3, 9, {5, 5, 5})));  // duplicate index 1, newer bytes
  auto out = asm_.process(chunk(4, 7, 2, 3, 9, {3, 3, 3}));
  ASSERT_TRUE(out);
  // After the 9-byte frame header come index 0, the replacement bytes for index 1, and index 2;
  // three distinct indexes are needed, so the duplicate alone completes nothing.
  EXPECT_EQ(Bytes(out->begin() + 9, out->end()), (Bytes{1, 1, 1, 5, 5, 5, 3, 3, 3}));
  // The duplicate counts as a received chunk but starts no new picture.
  EXPECT_EQ(Counters::now().since(before), (Counters{4, 1, 1, 0}));
}

TEST(ChunkAssembler, ShortMessagesAreIgnoredWithoutCounting) {
  chunkAssembler asm_;
  const Counters before = Counters::now();
  const Bytes ten = {4, 1, 0, 0, 0, 0, 1, 5, 0, 0, 0};
  // Ten bytes are below the 11-byte minimum for a chunk; neither this nor the empty message counts
  // anything or creates state.
  EXPECT_FALSE(asm_.process(Bytes(ten.begin(), ten.begin() + 10)));
  EXPECT_FALSE(asm_.process({}));
  EXPECT_EQ(Counters::now().since(before), (Counters{0, 0, 0, 0}));
  EXPECT_EQ(asm_.pendingPictures(), 0u);
}

TEST(ChunkAssembler, GeometryComesFromTheFirstChunkAndMayBeMissing) {
  chunkAssembler asm_;
  // A 12-byte kind 4 chunk first: too short for geometry, carries no piece.
  Bytes first = {4, 9, 0, 0, 0, 0, 2, 4, 0, 0, 0, 0xEE};
  // 12 bytes end before the width and height, so the picture starts with zero geometry, and the
  // byte 0xEE is not kept as a piece.
  EXPECT_FALSE(asm_.process(first));
  // A full chunk for index 0 now supplies the piece but not the geometry.
  EXPECT_FALSE(asm_.process(chunk(4, 9, 0, 2, 4, {1, 2}, 1920, 1080)));
  auto out = asm_.process(chunk(4, 9, 1, 2, 4, {3, 4}, 640, 480));
  ASSERT_TRUE(out);
  // Kind 1, zero width and height, length 4, then the pieces 1 2 and 3 4.
  EXPECT_EQ(*out, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4}));

  // Otherwise the first chunk's geometry wins over later ones.
  EXPECT_FALSE(asm_.process(chunk(6, 10, 1, 2, 4, {3, 4}, 640, 480)));
  out = asm_.process(chunk(6, 10, 0, 2, 4, {1, 2}, 1920, 1080));
  ASSERT_TRUE(out);
  // Index 1 came first, so 640 = 0x0280 and 480 = 0x01E0 are used, followed by the key byte 1.
  EXPECT_EQ(*out, (Bytes{3, 0x02, 0x80, 0x01, 0xE0, 1, 0, 0, 0, 4, 1, 2, 3, 4}));
}

TEST(ChunkAssembler, PayloadIsCutToTheAnnouncedTotalButNotPadded) {
  chunkAssembler asm_;
  EXPECT_FALSE(asm_.process(chunk(4, 1, 0, 2, 5, {1, 2, 3})));
  auto cut = asm_.process(chunk(4, 1, 1, 2, 5, {4, 5, 6}));
  ASSERT_TRUE(cut);
  // The pieces hold six bytes but the total is 5, so the length reads 5 and the sixth byte is
  // dropped.
  EXPECT_EQ(Bytes(cut->begin() + 5, cut->end()), (Bytes{0, 0, 0, 5, 1, 2, 3, 4, 5}));

  // A one-chunk picture completes at once, and the length reports the two bytes actually held, not
  // the announced 1000000.
  auto shortSet = asm_.process(chunk(4, 2, 0, 1, 1000000, {7, 8}));
  ASSERT_TRUE(shortSet);
  EXPECT_EQ(Bytes(shortSet->begin() + 5, shortSet->end()), (Bytes{0, 0, 0, 2, 7, 8}));
  EXPECT_LT(shortSet->capacity(), 1000u) << "the wire's total must not size the buffer";
}

TEST(ChunkAssembler, InconsistentIndexesAreDiscardedAtAssembly) {
  chunkAssembler asm_;
  const Counters before = Counters::now();
  EXPECT_FALSE(asm_.process(chunk(4, 3, 0, 2, 4, {1, 2})));
  // Index 5 is out of range for a count of 2; with two pieces held the picture is assembled, fails
  // the check and is dropped, counting one discard.
  EXPECT_FALSE(asm_.process(chunk(4, 3, 5, 2, 4, {3, 4})));  // index beyond the count
  EXPECT_EQ(Counters::now().since(before), (Counters{2, 1, 0, 1}));
  EXPECT_EQ(asm_.pendingPictures(), 0u);
  // A header-only chunk adds no piece.
  EXPECT_FALSE(asm_.process(chunk(4, 4, 0, 1, 4, {})));
  // The picture is held but cannot complete without a piece.
  EXPECT_EQ(asm_.pendingPictures(), 1u);
  // Zero chunks describe no picture; longer-than-possible messages are not ours.
  EXPECT_FALSE(asm_.process(chunk(4, 5, 0, 0, 4, {1})));
  // 15 header bytes plus kMaxVideoMessage of data exceed any message the senders produce, so the
  // chunk is ignored.
  EXPECT_FALSE(asm_.process(chunk(4, 6, 0, 1, 20000, Bytes(kMaxVideoMessage, 1))));
  EXPECT_EQ(asm_.pendingPictures(), 1u);
}

TEST(ChunkAssembler, KeepsOnlyTheTenNewestIncompletePictures) {
  chunkAssembler asm_;
  // Twelve pictures lose their last chunk; only ten are held at any time.
  for (std::uint32_t id = 100; id < 112; ++id) {
    EXPECT_FALSE(asm_.process(chunk(4, id, 0, 2, 4, {1, 2})));
    // When more than kMaxPendingPictures are held, the lowest identifier is dropped.
    EXPECT_LE(asm_.pendingPictures(), kMaxPendingPictures);
  }
  // 100 and 101 were dropped, leaving 102 to 111.
  EXPECT_EQ(asm_.pendingPictures(), 10u);
  // The two lowest were dropped: their last chunk starts a new state.
  EXPECT_FALSE(asm_.process(chunk(4, 101, 1, 2, 4, {3, 4})));
  // 102..111 survive (101 was again the lowest and dropped at once).
  auto done = asm_.process(chunk(4, 102, 1, 2, 4, {3, 4}));
  ASSERT_TRUE(done);
  EXPECT_EQ(Bytes(done->begin() + 9, done->end()), (Bytes{1, 2, 3, 4}));
  // 102 completed and left, so nine remain.
  EXPECT_EQ(asm_.pendingPictures(), 9u);
  // An eleventh newer picture pushes out the lowest (103), not itself.
  EXPECT_FALSE(asm_.process(chunk(4, 200, 0, 2, 4, {1, 2})));
  EXPECT_FALSE(asm_.process(chunk(4, 201, 0, 2, 4, {1, 2})));
  // 200 brought the count to ten; 201 made eleven and pushed out 103.
  EXPECT_EQ(asm_.pendingPictures(), 10u);
  // 103 starts again as the lowest of eleven and is dropped at once.
  EXPECT_FALSE(asm_.process(chunk(4, 103, 1, 2, 4, {3, 4})));
  EXPECT_TRUE(asm_.process(chunk(4, 104, 1, 2, 4, {3, 4})));
}

TEST(ChunkAssembler, MemoryStaysBoundedUnderEndlessLoss) {
  chunkAssembler asm_;
  // With the 15-byte header each message is exactly kMaxVideoMessage long.
  const Bytes piece(kMaxVideoMessage - 15, 0x55);
  for (std::uint32_t id = 1; id <= 300; ++id) {
    // Each picture claims 255 chunks and 4 GB but delivers 30 chunks.
    for (int i = 0; i < 30; ++i) (void)asm_.process(chunk(4, id, i, 255, 0xFFFFFFFF, piece));
  }
  EXPECT_EQ(asm_.pendingPictures(), 10u);
  // At most ten pictures of 30 full messages each are held, far below what the claimed counts and
  // totals would allow.
  EXPECT_LE(asm_.bytesHeld(), 10u * 30u * kMaxVideoMessage);
}

TEST(VideoMessages, ClassificationByKindAndLength) {
  struct Case {
    Bytes message;
    VideoMessageClass expected;
  };
  // A message of n bytes with the given kind byte and zero padding.
  auto sized = [](std::uint8_t kind, std::size_t n) {
    Bytes b(n, 0);
    if (n > 0) b[0] = kind;
    return b;
  };
  // The minimum lengths match each header up to its length or total field: 11 for chunk kinds 4 to
  // 6, 9 for kind 1, 13 for kind 2 and 10 for kind 3; kinds 0 and 7 and a JSON brace are ignored
  // at any length.
  const std::vector<Case> cases = {
      {{}, VideoMessageClass::ignore},
      {sized(4, 10), VideoMessageClass::ignore},   {sized(4, 11), VideoMessageClass::chunk},
      {sized(5, 11), VideoMessageClass::chunk},    {sized(6, 11), VideoMessageClass::chunk},
      {sized(1, 8), VideoMessageClass::ignore},    {sized(1, 9), VideoMessageClass::frame},
      {sized(2, 12), VideoMessageClass::ignore},   {sized(2, 13), VideoMessageClass::frame},
      {sized(3, 9), VideoMessageClass::ignore},    {sized(3, 10), VideoMessageClass::frame},
      {sized(0, 100), VideoMessageClass::ignore},  {sized(7, 100), VideoMessageClass::ignore},
      {sized('{', 100), VideoMessageClass::ignore},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(classifyVideoMessage(cases[i].message), cases[i].expected) << "case " << i;
  }
}

}  // namespace
}  // namespace norvane::protocol
