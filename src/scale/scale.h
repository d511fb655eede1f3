// Size arithmetic for fitting the stream to a viewer's viewport.
#pragma once

#include <utility>

namespace norvane::scale {

// The factor that fits srcW x srcH into targetW x targetH: the smaller of the
// two ratios, or 1 when any size is zero or negative.
double Scale(int srcW, int srcH, int targetW, int targetH);

// The size to encode at for that target. A factor of 0.98 or more keeps the
// source size (not worth a resample); otherwise each side is scaled, rounded
// to the nearest integer and made even (at least 2), as encoders want.
std::pair<int, int> DownscaleDims(int srcW, int srcH, int targetW, int targetH);

}  // namespace norvane::scale
