// The binary messages of the "video" data channel.
//
// Frame messages (kinds 1 to 3) carry a whole encoded picture; chunk messages
// (kinds 4 to 6) carry one piece of a picture that did not fit into one
// message. No message is longer than 16384 bytes, header included. The
// viewer's reassembler turns a complete set of chunks back into the frame
// message of the matching kind, so everything after it sees frame messages
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace norvane::protocol {

// Kind bytes (the first byte of every message).
inline constexpr std::uint8_t kJpegFrame = 1;
inline constexpr std::uint8_t kJpegRegion = 2;
inline constexpr std::uint8_t kH264Frame = 3;
inline constexpr std::uint8_t kJpegFrameChunk = 4;
inline constexpr std::uint8_t kJpegRegionChunk = 5;
inline constexpr std::uint8_t kH264FrameChunk = 6;

// The largest message on the video channel.
inline constexpr std::size_t kMaxVideoMessage = 16384;

// Header sizes.
inline constexpr std::size_t kJpegFrameHeader = 9;
inline constexpr std::size_t kJpegRegionHeader = 13;
inline constexpr std::size_t kH264FrameHeader = 10;
inline constexpr std::size_t kJpegFrameChunkHeader = 15;
inline constexpr std::size_t kJpegRegionChunkHeader = 19;
inline constexpr std::size_t kH264FrameChunkHeader = 16;
// Every chunk message has at least the common part: kind, identifier, index,
// count and total length.
inline constexpr std::size_t kChunkCommonHeader = 11;

// The chunk count is one byte.
inline constexpr std::size_t kMaxChunks = 255;

// What a viewer does with one binary message received on the video channel.
enum class VideoMessageClass {
  chunk,   // a chunk message: goes to the reassembler
  frame,   // a complete frame message: used as it is
  ignore,  // too short, empty, or of no known kind
};

VideoMessageClass classifyVideoMessage(std::span<const std::uint8_t> message);

// Header size of a chunk message of the given kind (the reassembler's rule:
// kinds other than 5 and 6 are read as kind 4).
std::size_t chunkHeaderSize(std::uint8_t kind);

}  // namespace norvane::protocol
