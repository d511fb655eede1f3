#include "relay/limiter.h"

#include <algorithm>

namespace norvane::relay {

std::chrono::milliseconds JoinLimiter::lockedFor(const std::string& code, Clock::time_point now) const {
  auto it = records_.find(code);
  if (it == records_.end() || it->second.lockedUntil <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.lockedUntil - now);
}

std::chrono::milliseconds JoinLimiter::recordFailure(const std::string& code, Clock::time_point now) {
  if (records_.size() >= settings_.maxRecords && !records_.count(code)) prune(now);
  Record& r = records_[code];
  r.failures = std::min(r.failures + 1, 1000);
  int over = r.failures - settings_.freeFailures;
  if (over < 0) return std::chrono::milliseconds(0);
  // baseLockout * 2^over, without overflowing on long runs of failures.
  auto lock = settings_.baseLockout;
  for (int i = 0; i < over && lock < settings_.maxLockout; ++i) lock *= 2;
  lock = std::min(lock, settings_.maxLockout);
  r.lockedUntil = now + lock;
  return lock;
}

void JoinLimiter::recordSuccess(const std::string& code) { records_.erase(code); }

void JoinLimiter::prune(Clock::time_point now) {
  // Unlocked records only hold a few early failures: forgetting them under
  // pressure costs an attacker's victim nothing that matters, while locked
  // records are kept so that a flood of other codes cannot lift a lock.
  std::erase_if(records_, [now](const auto& kv) { return kv.second.lockedUntil <= now; });
}

}  // namespace norvane::relay
