/*
 * Maps a video message to chunk, frame or ignore by its kind byte and a minimum length per kind,
 * and gives the header size the reassembler uses for each chunk kind.
 */
#include "frames/frame_format.h"

namespace norvane::protocol {

VideoMessageClass classifyVideoMessage(std::span<const std::uint8_t> message) {
  if (message.empty()) return VideoMessageClass::ignore;
  const std::size_t n = message.size();
  switch (message[0]) {
    case kJpegFrameChunk:
    case kJpegRegionChunk:
    case kH264FrameChunk:
      // Chunk kinds need only the 11-byte common header here; whether the longer per-kind header
      // is present is left to the reassembler.
      return n >= kChunkCommonHeader ? VideoMessageClass::chunk : VideoMessageClass::ignore;
    case kJpegFrame:
      return n >= kJpegFrameHeader ? VideoMessageClass::frame : VideoMessageClass::ignore;
    case kJpegRegion:
      return n >= kJpegRegionHeader ? VideoMessageClass::frame : VideoMessageClass::ignore;
    case kH264Frame:
      return n >= kH264FrameHeader ? VideoMessageClass::frame : VideoMessageClass::ignore;
    default:
      return VideoMessageClass::ignore;
  }
}

std::size_t chunkHeaderSize(std::uint8_t kind) {
  if (kind == kJpegRegionChunk) return kJpegRegionChunkHeader;
  if (kind == kH264FrameChunk) return kH264FrameChunkHeader;
  // Kind 4 and every unknown kind are given the 15-byte header.
  return kJpegFrameChunkHeader;
}

}  // namespace norvane::protocol
