// A page connection for tests that keeps every text message it is sent.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages.h"
#include "base/json.h"

namespace norvane::testing {

class RecordingPage : public app::PageConn {
 public:
  base::Result<void> writeText(std::string_view text) override {
    std::lock_guard lock(mu_);
    texts_.emplace_back(text);
    return {};
  }
  base::Result<void> writeBinary(std::string_view) override { return {}; }
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Every text message, in order.
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

  // The messages of one type, in the order they were sent.
  std::vector<base::Json> events(const std::string& type) const {
    std::lock_guard lock(mu_);
    std::vector<base::Json> out;
    for (const auto& t : texts_) {
      auto j = base::parseJson(t);
      if (j && base::getString(*j, "type") == type) out.push_back(*j);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
  bool closed_ = false;
};

}  // namespace norvane::testing
