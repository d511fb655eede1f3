// The route in use and the candidate details, from the statistics report.
// The route comes from the transport's selected candidate pair: the pair's
// `nominated` flag is not yet set on the controlled side when "connected"
// fires. Entries are cast to their own classes only after checking their
// type (casting to the wrong class is a DCHECK abort).
#include <future>
#include <string_view>

#include "rtc/rtc.h"
#include "rtc/webrtc_includes.h"

namespace norvane::rtc {
namespace {

// Hands the delivered report to the thread waiting on the promise's future.
class StatsObserver : public webrtc::RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    promise.set_value(report);
  }
  std::promise<::rtc::scoped_refptr<const webrtc::RTCStatsReport>> promise;
};

bool isType(const webrtc::RTCStats& stats, const char* type) { return std::string_view(stats.type()) == type; }

// An undefined member yields the fallback, so missing fields become empty strings, 0 or false
// instead of being dereferenced.
template <typename T>
T valueOr(const webrtc::RTCStatsMember<T>& member, T fallback) {
  return member.is_defined() ? *member : fallback;
}

CandidateInfo candidateInfo(const webrtc::RTCIceCandidateStats& c, bool local) {
  CandidateInfo info;
  info.id = c.id();
  info.type = valueOr(c.candidate_type, std::string());
  info.protocol = valueOr(c.protocol, std::string());
  // Prefers address and falls back to ip; when both are undefined the result is an empty string.
  info.ip = valueOr(c.address, valueOr(c.ip, std::string()));
  info.port = valueOr(c.port, 0);
  info.local = local;
  return info;
}

}  // namespace

base::Result<IceReport> collectIceReport(::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc,
                                         std::chrono::milliseconds timeout) {
  auto observer = ::rtc::make_ref_counted<StatsObserver>();
  auto future = observer->promise.get_future();
  pc->GetStats(observer.get());
  // Blocks the calling thread for up to timeout (5 s by default from iceReport); if no report has
  // arrived by then, an error is returned.
  if (future.wait_for(timeout) != std::future_status::ready) {
    return base::makeError("statistics: no answer from the WebRTC stack");
  }
  auto report = future.get();
  // A null report is an error; a report with no entries instead yields an IceReport with no pairs,
  // no candidates and the default route.
  if (!report) return base::makeError("statistics: empty report");

  IceReport out;
  std::string selectedId;
  // One pass collects the selected pair id, every pair and every candidate; matching happens after
  // the loop, so the result does not depend on the order in which the entries come.
  for (const webrtc::RTCStats& stats : *report) {
    if (isType(stats, webrtc::RTCTransportStats::kType)) {
      const auto& transport = stats.cast_to<webrtc::RTCTransportStats>();
      if (transport.selected_candidate_pair_id.is_defined()) selectedId = *transport.selected_candidate_pair_id;
    } else if (isType(stats, webrtc::RTCIceCandidatePairStats::kType)) {
      const auto& pair = stats.cast_to<webrtc::RTCIceCandidatePairStats>();
      CandidatePairInfo info;
      info.id = pair.id();
      info.localId = valueOr(pair.local_candidate_id, std::string());
      info.remoteId = valueOr(pair.remote_candidate_id, std::string());
      info.state = valueOr(pair.state, std::string());
      info.nominated = valueOr(pair.nominated, false);
      out.pairs.push_back(std::move(info));
    } else if (isType(stats, webrtc::RTCLocalIceCandidateStats::kType)) {
      out.candidates.push_back(candidateInfo(stats.cast_to<webrtc::RTCLocalIceCandidateStats>(), true));
    } else if (isType(stats, webrtc::RTCRemoteIceCandidateStats::kType)) {
      out.candidates.push_back(candidateInfo(stats.cast_to<webrtc::RTCRemoteIceCandidateStats>(), false));
    }
  }
  auto findCandidate = [&](const std::string& id, bool local) -> const CandidateInfo* {
    for (const auto& c : out.candidates) {
      if (c.id == id && c.local == local) return &c;
    }
    return nullptr;
  };
  // Only a pair whose id equals the selected id is marked and decides the route; if its local
  // candidate is missing, the route keeps its previous value.
  for (auto& pair : out.pairs) {
    if (pair.id != selectedId) continue;
    pair.selected = true;
    const CandidateInfo* local = findCandidate(pair.localId, true);
    if (!local) continue;
    if (local->type == "relay") {
      out.route = Route{"TURN", ""};
    } else {
      const CandidateInfo* remote = findCandidate(pair.remoteId, false);
      // A missing remote candidate still reports P2P, with an empty ip.
      out.route = Route{"P2P", remote ? remote->ip : ""};
    }
  }
  return out;
}

}  // namespace norvane::rtc
