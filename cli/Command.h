// Commands of the `tarnwick` binary.
//
// Each command lives in its own file in this folder and registers itself at start-up:
//
//   static cli::Registration reg("tags", "Print the tag list of a DICOM file",
//       [](CLI::App& cmd) -> cli::Runner {
//           auto opts = std::make_shared<Options>();
//           cmd.add_option("FILE", opts->file)->required();
//           return [opts]() -> int { ...; return 0; };
//       });
//
// The setup function adds the command's options to its subcommand and returns the
// function that runs it. Runners return the exit code: 0 success, 1 failure (after a
// one-line reason on stderr, see fail()); usage errors (2) are CLI11's parse errors.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace cli {

using Runner = std::function<int()>;
using Setup = std::function<Runner(CLI::App&)>;

struct CommandInfo {
    std::string name;
    std::string description;
    Setup setup;
};

std::vector<CommandInfo>& commands();

struct Registration {
    Registration(std::string name, std::string description, Setup setup);
};

// Prints "tarnwick: <message>" on stderr and returns 1.
int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when standard output (or error) is a terminal: progress bars are shown only then.
bool stderrIsTerminal();

// A one-line progress bar on stderr, drawn only on a terminal.
class Progress {
public:
    explicit Progress(std::string label);
    ~Progress();
    void update(double fraction);  // 0..1
    void finish();

private:
    std::string label_;
    int lastPercent_ = -1;
    bool active_;
};

}  // namespace cli
