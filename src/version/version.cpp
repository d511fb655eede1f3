/*
 * Returns this build's version text, the NORVANE_VERSION_STRING macro fixed at compile time.
 */
#include "version/version.h"

namespace norvane::version {

const char* Version() { return NORVANE_VERSION_STRING; }

}  // namespace norvane::version
