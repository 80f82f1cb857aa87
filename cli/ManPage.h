// The manual page and the bash completion of the `tarnwick` binary, written from its
// command-line definition (every command and option, with their help texts), so they never
// drift from `--help`. The build runs `tarnwick --man-page` and `tarnwick --bash-completion`.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace cli {

// One troff page (man section 1) for the whole program.
std::string manPage(const CLI::App& app, const std::string& version, const std::string& summary);
// A bash completion script: commands, their options, file names for option values.
std::string bashCompletion(const CLI::App& app);

}  // namespace cli
