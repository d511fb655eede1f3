/*
 * Defines the four program-wide mutexes that the header describes.
 */
#include "app/locks.h"

namespace norvane::app {

std::mutex globalMu;
std::mutex configMu;
std::mutex activeSessionMu;
std::mutex browserWriteMu;

}  // namespace norvane::app
