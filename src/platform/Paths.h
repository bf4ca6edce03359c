#pragma once

#include <QString>

// Folders of the freedesktop layout, read from the environment on every call so that
// tests can point them at a temporary home.
namespace Paths {
QString home();
QString dataHome();          // $XDG_DATA_HOME or ~/.local/share ("Application Support")
QString configHome();        // $XDG_CONFIG_HOME or ~/.config
QString cacheHome();         // $XDG_CACHE_HOME or ~/.cache
QString runtimeDirectory();  // $XDG_RUNTIME_DIR, else the temporary folder
QString documents();         // ~/Documents
QString temporary();         // $TMPDIR or /tmp
QString settingsDirectory(); // configHome()/Murmelo
}  // namespace Paths
