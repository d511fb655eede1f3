/*
 * Works out the factor that fits a source frame into a viewport, and from it the even encode size.
 * DownscaleDims calls Scale and resamples only when the factor is below 0.98.
 */
#include "scale/scale.h"

#include <algorithm>
#include <cmath>

namespace norvane::scale {

double Scale(int srcW, int srcH, int targetW, int targetH) {
  if (srcW <= 0 || srcH <= 0 || targetW <= 0 || targetH <= 0) return 1.0;
  return std::min(static_cast<double>(targetW) / srcW, static_cast<double>(targetH) / srcH);
}

namespace {

int evenSide(int src, double s) {
  auto v = static_cast<long>(std::lround(src * s));  // halves away from zero
  if (v < 2) return 2;
  // An odd side rounds down, so 501 becomes 500.
  if (v % 2 != 0) --v;
  return static_cast<int>(v);
}

}  // namespace

std::pair<int, int> DownscaleDims(int srcW, int srcH, int targetW, int targetH) {
  const double s = Scale(srcW, srcH, targetW, targetH);
  if (s >= 0.98) return {srcW, srcH};
  return {evenSide(srcW, s), evenSide(srcH, s)};
}

}  // namespace norvane::scale
