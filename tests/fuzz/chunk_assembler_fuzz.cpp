// Fuzzes the viewer's reassembler with what a hostile or broken peer could
// put on the video channel: it must never crash, leak, return a malformed
// frame or hold more than a bounded number of pictures and bytes.
//
// The input is a list of records. A record whose first byte is even is a raw
// message of the length in the next two bytes; an odd one builds a chunk
// message from a few bytes (small identifier, index and count ranges), so
// that pictures actually complete and the assembly paths are reached often.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frames/chunk_assembler.h"
#include "frames/frame_format.h"

namespace {

using norvane::protocol::chunkAssembler;
namespace p = norvane::protocol;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkFrame(const std::vector<std::uint8_t>& f) {
  check(p::classifyVideoMessage(f) == p::VideoMessageClass::frame);
  std::size_t header = p::kJpegRegionHeader;
  std::size_t lengthAt = 9;
  if (f[0] == p::kJpegFrame) header = p::kJpegFrameHeader, lengthAt = 5;
  if (f[0] == p::kH264Frame) header = p::kH264FrameHeader, lengthAt = 6;
  const std::size_t length = (std::size_t{f[lengthAt]} << 24) | (std::size_t{f[lengthAt + 1]} << 16) |
                             (std::size_t{f[lengthAt + 2]} << 8) | f[lengthAt + 3];
  check(f.size() == header + length);
  check(length <= p::kMaxChunks * p::kMaxVideoMessage);
}

std::vector<std::uint8_t> nextMessage(const std::uint8_t*& data, std::size_t& size) {
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode % 2 == 0) {
    if (size < 2) {
      size = 0;
      return {};
    }
    std::size_t n = data[0] | (std::size_t{data[1]} << 8);
    data += 2;
    size -= 2;
    if (n > size) n = size;
    std::vector<std::uint8_t> m(data, data + n);
    data += n;
    size -= n;
    return m;
  }
  // Structured: kind, id (0..15), index (0..7), count (0..7), total, piece length.
  std::uint8_t b[6] = {};
  for (auto& v : b) {
    if (size > 0) {
      v = *data++;
      --size;
    }
  }
  const std::uint8_t kind = static_cast<std::uint8_t>(p::kJpegFrameChunk + (mode >> 1) % 3);
  std::vector<std::uint8_t> m = {kind, static_cast<std::uint8_t>(b[0] & 15), 0, 0, 0,
                                 static_cast<std::uint8_t>(b[1] & 7), static_cast<std::uint8_t>(b[2] & 7),
                                 b[3], b[4], 0, 0};
  const std::size_t header = p::chunkHeaderSize(kind);
  m.resize(header, 0x11);
  const std::size_t piece = b[5] * std::size_t{70};  // up to 17850: some too long on purpose
  m.resize(header + piece, static_cast<std::uint8_t>(mode));
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One assembler lives across all inputs, so growth over time would show.
  static chunkAssembler persistent;
  chunkAssembler fresh;
  while (size > 0) {
    std::vector<std::uint8_t> m = nextMessage(data, size);
    for (chunkAssembler* a : {&fresh, &persistent}) {
      if (auto frame = a->process(m)) checkFrame(*frame);
      check(a->pendingPictures() <= norvane::protocol::kMaxPendingPictures);
      check(a->bytesHeld() <= p::kMaxPendingPictures * 256 * p::kMaxVideoMessage);
    }
  }
  return 0;
}
