// The SCTP transport factory: dcSCTP with our receive window and our (small)
// send buffer, which the library offers no public option for.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "rtc/rtc.h"
#include "rtc/webrtc_includes.h"

namespace norvane::rtc {

std::unique_ptr<webrtc::SctpTransportFactoryInterface> makeSctpTransportFactory(
    ::rtc::Thread* networkThread, std::size_t receiveWindow, std::size_t sendBuffer);

// The settings of every live dcSCTP socket as the socket itself reports them,
// and the window its peer announced. Runs on the network thread.
std::vector<SctpSocketReport> sctpSocketReports(::rtc::Thread* networkThread);

}  // namespace norvane::rtc
