// How a connection makes and attaches its channels.
#pragma once

#include <atomic>
#include <memory>

#include "rtc/executor.h"
#include "rtc/rtc.h"
#include "rtc/webrtc_includes.h"

namespace norvane::rtc {

// The largest message the peer accepts, shared by a connection and its
// channels; it changes when the remote description arrives.
using MessageLimit = std::shared_ptr<std::atomic<std::size_t>>;

std::shared_ptr<DataChannel> wrapChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                         std::shared_ptr<Executor> executor, MessageLimit limit);

// Starts observing the channel. Must run on the signalling thread: the state
// is read and the observer registered without anything happening between.
void attachOnSignalingThread(DataChannel& channel);

}  // namespace norvane::rtc
