// The host's side of the video channel: cutting an encoded picture into
// messages of at most 16384 bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace norvane::protocol {

// Where the senders put their messages: one binary message per call (the
// "video" data channel in the program).
class BinaryChannel {
 public:
  virtual ~BinaryChannel() = default;
  virtual base::Result<void> send(std::span<const std::uint8_t> message) = 0;
};

// The identifier of the last picture sent in chunks. Every chunked picture
// takes the next value (the first is 1; it wraps from 4294967295 to 0), JPEG
// and H.264 alike, and a picture sent to several viewers takes a fresh one for
// each. Pictures sent as one message take none.
extern std::atomic<std::uint32_t> chunkFrameID;

// Sends a JPEG picture: one kind 1 (frameType 4) or kind 2 (frameType 5)
// message when it fits, else kind 4 or 5 chunks back to back. An empty payload
// sends nothing. Stops at the first failed send and returns its error. A
// payload that would need more than 255 chunks is refused before anything is
// sent, so the caller can encode it smaller and try again.
base::Result<void> sendChunked(BinaryChannel& channel, std::uint8_t frameType, std::uint16_t rx,
                               std::uint16_t ry, std::uint16_t w, std::uint16_t h,
                               std::span<const std::uint8_t> payload);

// Whether a JPEG payload of `length` bytes can be sent with sendChunked as
// `frameType` (at most 255 chunks).
bool fitsInChunks(std::uint8_t frameType, std::size_t length);

// The same for one H.264 access unit: one kind 3 message or kind 6 chunks.
// Logs one diagnostic line per picture.
base::Result<void> sendChunkedH264(BinaryChannel& channel, std::uint16_t w, std::uint16_t h, bool keyframe,
                                   std::span<const std::uint8_t> payload);

}  // namespace norvane::protocol
