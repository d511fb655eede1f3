// Guessing protection for host passwords. After `freeFailures` wrong
// passwords for one code, joins with a password for that code are refused
// for `baseLockout`; every further wrong password doubles the lock (up to
// `maxLockout`). A right password clears the record.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace norvane::relay {

struct LimiterSettings {
  int freeFailures = 5;
  std::chrono::milliseconds baseLockout = std::chrono::seconds(10);
  std::chrono::milliseconds maxLockout = std::chrono::hours(1);
  // Records kept at most; beyond it, records no longer locked are forgotten.
  size_t maxRecords = 100000;
};

class JoinLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit JoinLimiter(LimiterSettings settings = {}) : settings_(settings) {}

  // How long joins with a password for `code` are still refused; zero when
  // they are allowed now.
  std::chrono::milliseconds lockedFor(const std::string& code, Clock::time_point now) const;
  // Records a wrong password; returns the lock it started (zero when none).
  std::chrono::milliseconds recordFailure(const std::string& code, Clock::time_point now);
  void recordSuccess(const std::string& code);

  size_t size() const { return records_.size(); }

 private:
  struct Record {
    int failures = 0;
    Clock::time_point lockedUntil{};
  };
  void prune(Clock::time_point now);

  LimiterSettings settings_;
  std::map<std::string, Record> records_;
};

}  // namespace norvane::relay
