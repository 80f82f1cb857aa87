// The writable path: where the workstation keeps its archive, caches and settings.
//
// $TARNWICK_HOME when set, else $XDG_DATA_HOME/tarnwick/, else ~/.local/share/tarnwick/.
// setWritablePath() overrides all of these (the --data-dir option). The returned path
// always ends with '/'. The folder is created on first use.
#pragma once

#include <string>

namespace engine {

std::string getWritablePath();
void setWritablePath(const std::string& path);

}  // namespace engine
