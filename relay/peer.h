// One client connection as the routing registry sees it: something that can
// be sent a finished text message and that has a stable identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvane::relay {

class Peer {
 public:
  virtual ~Peer() = default;
  // Unique for the life of the process; used as the registry's key.
  virtual uint64_t id() const = 0;
  // Queues one text message. Never blocks; may be called from any thread.
  // A connection that cannot keep up is closed rather than queueing without end.
  virtual void send(std::string text) = 0;
  // The remote address, for log lines.
  virtual const std::string& remote() const = 0;
};

using PeerPtr = std::shared_ptr<Peer>;

}  // namespace norvane::relay
