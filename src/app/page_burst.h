// What a page receives as soon as it connects, before any of its own
// messages is read.
#pragma once

#include "app/pages.h"

namespace norvane::app {

void sendConnectBurst(PageConn& conn);

}  // namespace norvane::app
