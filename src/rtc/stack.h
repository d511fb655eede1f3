// The process-wide stack as the rest of src/rtc sees it.
#pragma once

#include <memory>
#include <shared_mutex>

#include "base/result.h"
#include "rtc/rtc.h"
#include "rtc/webrtc_includes.h"

namespace norvane::rtc {

struct StackHandles {
  ::rtc::Thread* signaling = nullptr;
  ::rtc::Thread* network = nullptr;
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
};

// The running stack, or an error when it is not running. The stack's threads
// are not stopped while a lease is held: take one around every use of the
// handles and release it soon (stopStack waits for it).
struct StackLease {
  std::shared_lock<std::shared_mutex> lock;
  StackHandles handles;
};
base::Result<StackLease> leaseStack();

// Remembers a connection so that stopStack can close it; fails when the
// stack is stopping or stopped.
base::Result<void> registerConnection(const std::shared_ptr<PeerConnection>& connection);

}  // namespace norvane::rtc
