// The desktop's light or dark preference.
#pragma once

namespace norvane::app {

// gsettings' colour scheme: "dark" in it means dark, else "light" means
// light; anything else (or no gsettings) counts as dark.
bool isSystemDarkTheme();

}  // namespace norvane::app
