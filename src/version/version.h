// The version string of this build, fixed at build time.
#pragma once

namespace norvane::version {

// For example "2026.08.28-17.51".
const char* Version();

}  // namespace norvane::version
