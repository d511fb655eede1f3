// Two peer connections in one process joined the way the program joins a
// viewer and a host: the viewer opens "video" (unordered, no retransmissions)
// and "control" (ordered), candidates trickle both ways as JSON text, the
// host answers. Used by the rtc tests and the rtc benchmark.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "rtc/rtc.h"

namespace norvane::testing {

struct RtcPair {
  std::shared_ptr<rtc::PeerConnection> viewer, host;
  std::shared_ptr<rtc::DataChannel> viewerVideo, viewerControl;

  mutable std::mutex mu;  // guards the members below
  std::map<std::string, std::shared_ptr<rtc::DataChannel>> hostChannels;
  std::vector<std::string> viewerStates, hostStates;

  std::shared_ptr<rtc::DataChannel> hostChannel(const std::string& label) const {
    std::lock_guard lock(mu);
    auto it = hostChannels.find(label);
    return it == hostChannels.end() ? nullptr : it->second;
  }
  std::vector<std::string> states(bool ofViewer) const {
    std::lock_guard lock(mu);
    return ofViewer ? viewerStates : hostStates;
  }
  bool sawState(bool ofViewer, const std::string& state) const {
    for (const auto& s : states(ofViewer)) {
      if (s == state) return true;
    }
    return false;
  }

  // Builds both connections and installs the candidate, state and channel
  // handlers; `hostChannelHandler` (optional) replaces the default one, which
  // keeps each incoming channel by label.
  static base::Result<std::shared_ptr<RtcPair>> create(
      const rtc::PeerConnectionConfig& viewerConfig = {}, const rtc::PeerConnectionConfig& hostConfig = {},
      bool trickle = true) {
    auto pair = std::make_shared<RtcPair>();
    auto viewer = rtc::PeerConnection::create(viewerConfig);
    if (!viewer) return base::makeError(viewer.error());
    auto host = rtc::PeerConnection::create(hostConfig);
    if (!host) return base::makeError(host.error());
    pair->viewer = *viewer;
    pair->host = *host;
    std::weak_ptr<RtcPair> weak = pair;
    if (trickle) {
      pair->viewer->onLocalCandidate([weak](const std::string& json) {
        if (auto p = weak.lock()) (void)p->host->addRemoteCandidate(json);
      });
      pair->host->onLocalCandidate([weak](const std::string& json) {
        if (auto p = weak.lock()) (void)p->viewer->addRemoteCandidate(json);
      });
    }
    pair->viewer->onIceState([weak](const std::string& state) {
      if (auto p = weak.lock()) {
        std::lock_guard lock(p->mu);
        p->viewerStates.push_back(state);
      }
    });
    pair->host->onIceState([weak](const std::string& state) {
      if (auto p = weak.lock()) {
        std::lock_guard lock(p->mu);
        p->hostStates.push_back(state);
      }
    });
    pair->host->onDataChannel([weak](std::shared_ptr<rtc::DataChannel> channel) {
      if (auto p = weak.lock()) {
        std::lock_guard lock(p->mu);
        p->hostChannels[channel->label()] = std::move(channel);
      }
    });
    auto video = pair->viewer->createDataChannel("video", {false, 0});
    if (!video) return base::makeError(video.error());
    auto control = pair->viewer->createDataChannel("control", {true, std::nullopt});
    if (!control) return base::makeError(control.error());
    pair->viewerVideo = *video;
    pair->viewerControl = *control;
    return pair;
  }

  // Offer, answer and both descriptions, as the relay would carry them.
  base::Result<void> negotiate() {
    auto offer = viewer->createOffer();
    if (!offer) return base::makeError(offer.error());
    if (auto r = viewer->setLocalDescription(rtc::SdpType::Offer, *offer); !r) return r;
    if (auto r = host->setRemoteDescription(rtc::SdpType::Offer, *offer); !r) return r;
    auto answer = host->createAnswer();
    if (!answer) return base::makeError(answer.error());
    if (auto r = host->setLocalDescription(rtc::SdpType::Answer, *answer); !r) return r;
    return viewer->setRemoteDescription(rtc::SdpType::Answer, *answer);
  }

  // Both of the viewer's channels open and both arrived (open) at the host.
  bool waitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto hv = hostChannel("video");
      auto hc = hostChannel("control");
      if (viewerVideo->readyState() == rtc::ChannelState::Open &&
          viewerControl->readyState() == rtc::ChannelState::Open && hv &&
          hv->readyState() == rtc::ChannelState::Open && hc && hc->readyState() == rtc::ChannelState::Open) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void close() {
    if (viewer) viewer->close();
    if (host) host->close();
  }
};

}  // namespace norvane::testing
