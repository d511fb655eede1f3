// Network pieces of the stack: UDP sockets with larger kernel buffers, and
// the loopback-only network manager used by tests and benchmarks.
#pragma once

#include <atomic>
#include <memory>

#include "rtc/webrtc_includes.h"

namespace norvane::rtc {

// What the kernel granted the last UDP socket (getsockopt, so doubled).
extern std::atomic<int> lastUdpReceiveBuffer;
extern std::atomic<int> lastUdpSendBuffer;

// Creates the library's sockets and asks for `bufferBytes` of kernel buffer
// on every UDP socket (0: leave the kernel default).
std::unique_ptr<::rtc::PacketSocketFactory> makePacketSocketFactory(::rtc::SocketFactory* sockets,
                                                                    int bufferBytes);

// A network manager that offers one network: loopback with 127.0.0.1.
std::unique_ptr<::rtc::NetworkManager> makeLoopbackNetworkManager();

}  // namespace norvane::rtc
