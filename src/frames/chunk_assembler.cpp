/*
 * Reassembles chunk messages from the video channel into frame messages. process screens a message
 * by length, kind and count. Under the mutex it finds or creates the picture's state, keyed by the
 * little-endian identifier, and stores the chunk's payload under its index. Once the state holds
 * as many distinct indexes as the first chunk announced, it checks that indexes 0 to count-1 are
 * all present, builds the frame message and drops the state. While pictures stay incomplete, those
 * beyond the limit are evicted, lowest identifier first. The atomic counters only tally events and
 * never steer the logic.
 */
#include "frames/chunk_assembler.h"

#include <algorithm>

#include "frames/byte_order.h"

namespace norvane::protocol {

std::atomic<std::uint64_t> chunkAsmChunksRx{0};
std::atomic<std::uint64_t> chunkAsmNewFrame{0};
std::atomic<std::uint64_t> chunkAsmComplete{0};
std::atomic<std::uint64_t> chunkAsmDiscard{0};

namespace {

// Relaxed order is enough because the counters guard no other data.
void bump(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// Relies on process having checked for at least 11 bytes, so bytes 0 to 10 exist. Geometry is read
// only when the message is as long as its kind's full header, and otherwise stays zero.
chunkedFrameState newState(const std::vector<std::uint8_t>& m) {
  chunkedFrameState s;
  s.frameType = m[0];
  s.totalChunks = m[6];
  s.totalPayload = getLE32(m.data() + 7);
  const std::size_t n = m.size();
  if (s.frameType == kJpegFrameChunk && n >= kJpegFrameChunkHeader) {
    s.width = getBE16(m.data() + 11);
    s.height = getBE16(m.data() + 13);
  } else if (s.frameType == kJpegRegionChunk && n >= kJpegRegionChunkHeader) {
    s.rx = getBE16(m.data() + 11);
    s.ry = getBE16(m.data() + 13);
    s.width = getBE16(m.data() + 15);
    s.height = getBE16(m.data() + 17);
  } else if (s.frameType == kH264FrameChunk && n >= kH264FrameChunkHeader) {
    s.width = getBE16(m.data() + 11);
    s.height = getBE16(m.data() + 13);
    s.keyframe = m[15] == 1;
  }
  return s;
}

}  // namespace

// maxPending is raised to at least 1, so a limit of 0 still keeps one incomplete picture.
chunkAssembler::chunkAssembler(std::size_t maxPending, std::size_t maxMessage)
    : maxPending_(std::max<std::size_t>(maxPending, 1)), maxMessage_(maxMessage) {}

std::optional<std::vector<std::uint8_t>> chunkAssembler::process(std::vector<std::uint8_t> message) {
  const std::size_t n = message.size();
  // Oversized or short messages are dropped before the lock is taken or any counter moves.
  if (n < kChunkCommonHeader || n > maxMessage_) return std::nullopt;
  const std::uint8_t kind = message[0];
  // Only chunk messages belong here, and a picture of zero chunks does not
  // exist: neither may create state.
  if (kind < kJpegFrameChunk || kind > kH264FrameChunk || message[6] == 0) return std::nullopt;
  // The 4-byte identifier fits in int64 as 0 to 4294967295; the map orders states by it, so
  // begin() is the lowest.
  const std::int64_t id = getLE32(message.data() + 1);
  const int index = message[5];
  bump(chunkAsmChunksRx);

  std::lock_guard lock(mu_);
  auto it = frames_.find(id);
  if (it == frames_.end()) {
    bump(chunkAsmNewFrame);
    // The new state takes its kind, count, total and geometry from this message; those fields of
    // later chunks for the same identifier are not read.
    it = frames_.emplace(id, newState(message)).first;
  }
  chunkedFrameState& state = it->second;

  const std::size_t headerSize = chunkHeaderSize(kind);
  // A chunk with nothing after its header stores no piece and so never counts toward completion; a
  // repeated index replaces the earlier piece and is counted once.
  if (n > headerSize) {
    state.chunks.insert_or_assign(index, chunkedFrameState::Piece{std::move(message), headerSize});
  }

  // Completion counts distinct stored indexes, not which ones; e.g. count 3 with indexes 0, 1 and
  // 7 reaches 3 and is then discarded below because index 2 is missing.
  if (static_cast<int>(state.chunks.size()) < state.totalChunks) {
    // Still incomplete. Loss without completions must not grow memory: keep
    // only the newest pictures (this one may be the one dropped when it is
    // older than all the others).
    while (frames_.size() > maxPending_) frames_.erase(frames_.begin());
    return std::nullopt;
  }

  std::size_t assembled = 0;
  // Only indexes below the count are read, so pieces stored under higher indexes are never copied.
  for (int i = 0; i < state.totalChunks; ++i) {
    auto piece = state.chunks.find(i);
    if (piece == state.chunks.end()) {
      // Pieces recorded under indexes beyond the count: an inconsistent set.
      bump(chunkAsmDiscard);
      frames_.erase(it);
      return std::nullopt;
    }
    assembled += piece->second.size();
  }
  // A longer set is cut to the announced total; a shorter one is not padded.
  const std::size_t payloadLength =
      std::min<std::size_t>(assembled, static_cast<std::size_t>(state.totalPayload));
  std::vector<std::uint8_t> frame = assemble(state, payloadLength);
  frames_.erase(it);
  bump(chunkAsmComplete);
  return frame;
}

std::vector<std::uint8_t> chunkAssembler::assemble(const chunkedFrameState& state, std::size_t payloadLength) const {
  // The region header is the default, so kind 5 and any other type not matched below get it.
  std::size_t headerSize = kJpegRegionHeader;
  if (state.frameType == kJpegFrameChunk) headerSize = kJpegFrameHeader;
  if (state.frameType == kH264FrameChunk) headerSize = kH264FrameHeader;

  // Sized by what was actually received, never by the wire's total.
  std::vector<std::uint8_t> out(headerSize);
  // The reserve uses the received length, which process has bounded by the stored pieces.
  out.reserve(headerSize + payloadLength);
  std::uint8_t* m = out.data();
  // payloadLength never exceeds totalPayload, which came from a 32-bit field, so the cast keeps
  // its value.
  const auto len = static_cast<std::uint32_t>(payloadLength);
  if (state.frameType == kJpegFrameChunk) {
    m[0] = kJpegFrame;
    putBE16(m + 1, static_cast<std::uint16_t>(state.width));
    putBE16(m + 3, static_cast<std::uint16_t>(state.height));
    putBE32(m + 5, len);
  } else if (state.frameType == kH264FrameChunk) {
    m[0] = kH264Frame;
    putBE16(m + 1, static_cast<std::uint16_t>(state.width));
    putBE16(m + 3, static_cast<std::uint16_t>(state.height));
    m[5] = state.keyframe ? 1 : 0;
    putBE32(m + 6, len);
  } else {
    m[0] = kJpegRegion;
    putBE16(m + 1, static_cast<std::uint16_t>(state.rx));
    putBE16(m + 3, static_cast<std::uint16_t>(state.ry));
    putBE16(m + 5, static_cast<std::uint16_t>(state.width));
    putBE16(m + 7, static_cast<std::uint16_t>(state.height));
    putBE32(m + 9, len);
  }
  std::size_t left = payloadLength;
  // Copying stops once payloadLength bytes are in, so a cut set leaves the tail of its later
  // pieces out; at(i) cannot throw because process has checked every index below the count.
  for (int i = 0; i < state.totalChunks && left > 0; ++i) {
    const auto& piece = state.chunks.at(i);
    const std::size_t take = std::min(left, piece.size());
    const auto begin = piece.message.begin() + static_cast<std::ptrdiff_t>(piece.offset);
    out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(take));
    left -= take;
  }
  return out;
}

std::size_t chunkAssembler::pendingPictures() const {
  std::lock_guard lock(mu_);
  return frames_.size();
}

// Counts whole stored messages, headers included, not just payload bytes.
std::size_t chunkAssembler::bytesHeld() const {
  std::lock_guard lock(mu_);
  std::size_t total = 0;
  for (const auto& [id, state] : frames_) {
    for (const auto& [index, piece] : state.chunks) total += piece.message.size();
  }
  return total;
}

}  // namespace norvane::protocol
