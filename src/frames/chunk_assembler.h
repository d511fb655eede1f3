// The viewer's side of the video channel: putting chunked pictures back
// together. The channel is unordered and unreliable, so chunks may come in
// any order, twice, or never; and they come from another machine, so nothing
// they say is allowed to decide how much memory is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "frames/frame_format.h"

namespace norvane::protocol {

// Process-wide diagnostics, printed in the viewer's statistics line.
extern std::atomic<std::uint64_t> chunkAsmChunksRx;  // chunk messages accepted
extern std::atomic<std::uint64_t> chunkAsmNewFrame;  // picture states created
extern std::atomic<std::uint64_t> chunkAsmComplete;  // pictures completed
extern std::atomic<std::uint64_t> chunkAsmDiscard;   // pictures dropped for a missing chunk index

// The most incomplete pictures held at once; a new one beyond this drops the
// pictures with the lowest identifiers.
inline constexpr std::size_t kMaxPendingPictures = 10;

// One picture being put together. The geometry and counts are those of the
// first of its chunks that arrived.
struct chunkedFrameState {
  // One received message, kept whole (moved in, not copied); the piece is
  // everything after `offset`.
  struct Piece {
    std::vector<std::uint8_t> message;
    std::size_t offset = 0;
    std::size_t size() const { return message.size() - offset; }
  };

  std::uint8_t frameType = 0;
  int totalChunks = 0;
  std::int64_t totalPayload = 0;
  int width = 0;
  int height = 0;
  int rx = 0;
  int ry = 0;
  bool keyframe = false;
  std::map<int, Piece> chunks;
};

// One per viewer video channel; a new channel gets a new, empty assembler.
class chunkAssembler {
 public:
  // `maxPending` bounds the incomplete pictures held; `maxMessage` is the
  // largest chunk message accepted (longer ones cannot come from a conforming
  // host and are ignored).
  explicit chunkAssembler(std::size_t maxPending = kMaxPendingPictures, std::size_t maxMessage = kMaxVideoMessage);

  // Takes one chunk message (kinds 4 to 6). Returns the complete frame
  // message (kinds 1 to 3) when this chunk completes its picture, else
  // nothing. Safe to call from several threads.
  std::optional<std::vector<std::uint8_t>> process(std::vector<std::uint8_t> message);

  // How many incomplete pictures and how many message bytes are held now.
  std::size_t pendingPictures() const;
  std::size_t bytesHeld() const;

 private:
  std::vector<std::uint8_t> assemble(const chunkedFrameState& state, std::size_t payloadLength) const;

  const std::size_t maxPending_;
  const std::size_t maxMessage_;
  mutable std::mutex mu_;
  std::map<std::int64_t, chunkedFrameState> frames_;  // guarded by mu_
};

}  // namespace norvane::protocol
