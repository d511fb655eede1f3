// The log file: "norvane.log" with five older generations ".1" (newest) to
// ".5" beside it. Every line is synced to disk before the write returns, so
// the last lines before a crash or a forced exit survive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/result.h"

namespace norvane::app {

inline constexpr int64_t kLogRotateLimit = 10'485'760;  // 10 MiB
inline constexpr int kLogGenerations = 5;

class rotatingWriter : public base::LogOutput {
 public:
  ~rotatingWriter() override;

  // Bytes written, or the error of the write.
  base::Result<size_t> Write(std::string_view bytes);
  base::Result<void> Close();

  // After every rotation, points standard error at the new file too, so that
  // what libraries write there is not lost into old generations.
  void followStderr(bool follow);

  // The descriptor of the current file, or -1.
  int fd() const;

  void write(std::string_view bytes) override { (void)Write(bytes); }

 private:
  friend base::Result<std::shared_ptr<rotatingWriter>> newRotatingWriter(const std::string&, int64_t);
  rotatingWriter(std::string path, int64_t limit) : path_(std::move(path)), limit_(limit) {}

  base::Result<void> openOrRotate();
  base::Result<void> rotate();  // caller holds mu_
  bool reopen();                // caller holds mu_

  mutable std::mutex mu_;  // serialises writing, rotating and closing
  int fd_ = -1;            // guarded by mu_
  bool closed_ = false;     // guarded by mu_
  bool followStderr_ = false;  // guarded by mu_
  const std::string path_;
  const int64_t limit_;
};

base::Result<std::shared_ptr<rotatingWriter>> newRotatingWriter(const std::string& path,
                                                                int64_t limit = kLogRotateLimit);

// Duplicates the descriptor onto standard error (descriptor 2).
void redirectStderrToFile(int fd);

}  // namespace norvane::app
