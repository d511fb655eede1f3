/*
 * Cuts encoded pictures into messages for the video channel. When a payload fits, sendChunked and
 * sendChunkedH264 send it as one frame message. Otherwise they split it into equal pieces, the
 * last one shorter. Each piece gets a chunk header with a shared identifier from the global
 * counter, its index, the count, the total length and the geometry, and the pieces go out in index
 * order. The 255-chunk limit is checked before an identifier is taken or anything is sent.
 * fitsInChunks applies the same JPEG piece sizes, so a caller can check a size before encoding
 * again.
 */
#include "frames/frame_sender.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "frames/byte_order.h"
#include "frames/frame_format.h"

namespace norvane::protocol {

std::atomic<std::uint32_t> chunkFrameID{0};

namespace {

// Piece sizes: the JPEG paths leave room for the chunk header even when the
// picture goes as one frame message, H.264 only for its frame header.
constexpr std::size_t kJpegFramePiece = kMaxVideoMessage - kJpegFrameChunkHeader;    // 16369
constexpr std::size_t kJpegRegionPiece = kMaxVideoMessage - kJpegRegionChunkHeader;  // 16365
constexpr std::size_t kH264Single = kMaxVideoMessage - kH264FrameHeader;             // 16374
constexpr std::size_t kH264Piece = kMaxVideoMessage - kH264FrameChunkHeader;         // 16368

// Ceiling division; e.g. 40000 bytes in 16369-byte pieces gives (40000 + 16368) / 16369 = 3.
std::size_t chunkCount(std::size_t length, std::size_t piece) { return (length + piece - 1) / piece; }

base::Error tooLarge(std::size_t length, std::size_t chunks) {
  return base::errorf("picture too large to send: {} bytes would need {} chunks (at most {})", length, chunks,
                      kMaxChunks);
}

// fetch_add returns the old value, so the first identifier is 1 and the counter wraps to 0 after
// 4294967295.
std::uint32_t nextFrameID() { return chunkFrameID.fetch_add(1, std::memory_order_relaxed) + 1; }

// Writes the common chunk header: kind, identifier, index, count, total.
void putChunkCommon(std::uint8_t* m, std::uint8_t kind, std::uint32_t id, std::size_t index, std::size_t count,
                    std::size_t total) {
  m[0] = kind;
  putLE32(m + 1, id);
  // Both casts keep their values because callers have already limited the count to 255.
  m[5] = static_cast<std::uint8_t>(index);
  m[6] = static_cast<std::uint8_t>(count);
  putLE32(m + 7, static_cast<std::uint32_t>(total));
}

}  // namespace

bool fitsInChunks(std::uint8_t frameType, std::size_t length) {
  // Any frameType other than kJpegRegionChunk uses the full-frame piece size.
  const std::size_t piece = frameType == kJpegRegionChunk ? kJpegRegionPiece : kJpegFramePiece;
  return chunkCount(length, piece) <= kMaxChunks;
}

base::Result<void> sendChunked(BinaryChannel& channel, std::uint8_t frameType, std::uint16_t rx,
                               std::uint16_t ry, std::uint16_t w, std::uint16_t h,
                               std::span<const std::uint8_t> payload) {
  if (frameType != kJpegFrameChunk && frameType != kJpegRegionChunk) {
    return base::errorf("unsupported frame type {}", frameType);
  }
  // An empty payload succeeds without sending and without using an identifier.
  if (payload.empty()) return {};
  const bool region = frameType == kJpegRegionChunk;
  const std::size_t headerSize = region ? kJpegRegionChunkHeader : kJpegFrameChunkHeader;
  const std::size_t piece = region ? kJpegRegionPiece : kJpegFramePiece;
  const std::size_t length = payload.size();

  std::vector<std::uint8_t> message;
  message.reserve(kMaxVideoMessage);
  // The one-message cutoff is the chunk piece size, so a 16369-byte full-frame JPEG goes as one
  // 16378-byte kind 1 message and a 16370-byte one as two chunks.
  if (length <= piece) {
    const std::size_t frameHeader = region ? kJpegRegionHeader : kJpegFrameHeader;
    message.resize(frameHeader);
    std::uint8_t* m = message.data();
    if (region) {
      m[0] = kJpegRegion;
      putBE16(m + 1, rx);
      putBE16(m + 3, ry);
      putBE16(m + 5, w);
      putBE16(m + 7, h);
      putBE32(m + 9, static_cast<std::uint32_t>(length));
    } else {
      m[0] = kJpegFrame;
      putBE16(m + 1, w);
      putBE16(m + 3, h);
      putBE32(m + 5, static_cast<std::uint32_t>(length));
    }
    message.insert(message.end(), payload.begin(), payload.end());
    return channel.send(message);
  }

  const std::size_t count = chunkCount(length, piece);
  // Refused before an identifier is taken, so a failed attempt leaves the counter unchanged.
  if (count > kMaxChunks) return tooLarge(length, count);
  const std::uint32_t id = nextFrameID();
  for (std::size_t i = 0; i < count; ++i) {
    // E.g. 40000 bytes give pieces [0,16369), [16369,32738) and [32738,40000), the last one 7262
    // bytes.
    const std::size_t from = i * piece;
    const std::size_t to = std::min(from + piece, length);
    // assign resets the length to a zeroed header and keeps the reserved capacity, so no chunk
    // allocates.
    message.assign(headerSize, 0);
    std::uint8_t* m = message.data();
    putChunkCommon(m, frameType, id, i, count, length);
    if (region) {
      putBE16(m + 11, rx);
      putBE16(m + 13, ry);
      putBE16(m + 15, w);
      putBE16(m + 17, h);
    } else {
      putBE16(m + 11, w);
      putBE16(m + 13, h);
    }
    message.insert(message.end(), payload.begin() + static_cast<std::ptrdiff_t>(from),
                   payload.begin() + static_cast<std::ptrdiff_t>(to));
    // Chunks already sent stay sent; the viewer holds them as an incomplete picture until it is
    // evicted.
    if (auto sent = channel.send(message); !sent) return sent;
  }
  return {};
}

base::Result<void> sendChunkedH264(BinaryChannel& channel, std::uint16_t w, std::uint16_t h, bool keyframe,
                                   std::span<const std::uint8_t> payload) {
  if (payload.empty()) return {};
  const std::size_t length = payload.size();
  std::vector<std::uint8_t> message;
  message.reserve(kMaxVideoMessage);
  // A 16374-byte access unit goes as one 16384-byte kind 3 message; 16375 bytes go as two chunks.
  if (length <= kH264Single) {
    message.resize(kH264FrameHeader);
    std::uint8_t* m = message.data();
    m[0] = kH264Frame;
    putBE16(m + 1, w);
    putBE16(m + 3, h);
    m[5] = keyframe ? 1 : 0;
    putBE32(m + 6, static_cast<std::uint32_t>(length));
    message.insert(message.end(), payload.begin(), payload.end());
    base::logf("[DIAG-TX] H264 single msg: size={} key={} {}x{}", length, keyframe, w, h);
    return channel.send(message);
  }

  const std::size_t count = chunkCount(length, kH264Piece);
  if (count > kMaxChunks) return tooLarge(length, count);
  const std::uint32_t id = nextFrameID();
  base::logf("[DIAG-TX] H264 chunked: frameID={} size={} chunks={} key={} {}x{}", id, length, count, keyframe, w,
             h);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = i * kH264Piece;
    const std::size_t to = std::min(from + kH264Piece, length);
    message.assign(kH264FrameChunkHeader, 0);
    std::uint8_t* m = message.data();
    putChunkCommon(m, kH264FrameChunk, id, i, count, length);
    putBE16(m + 11, w);
    putBE16(m + 13, h);
    // Every chunk carries the keyframe flag, though the reassembler keeps it only from the first
    // chunk that arrives.
    m[15] = keyframe ? 1 : 0;
    message.insert(message.end(), payload.begin() + static_cast<std::ptrdiff_t>(from),
                   payload.begin() + static_cast<std::ptrdiff_t>(to));
    if (auto sent = channel.send(message); !sent) {
      // The chunk number is logged counting from 1, e.g. 2/3 for index 1.
      base::logf("[DIAG-TX] H264 chunk send ERROR: frameID={} chunk={}/{} err={}", id, i + 1, count, sent.error());
      return sent;
    }
  }
  return {};
}

}  // namespace norvane::protocol
