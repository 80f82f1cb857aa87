/*
 * Shared pieces of the command-line front end live here: a process-wide command registry, an error
 * reporter and a progress bar. Each command's static Registration appends to the list that
 * commands() keeps in a function-local static, so the list exists before any registration runs
 * during static initialisation. fail() prints a reason with the tool's prefix and yields exit code
 * 1. Progress draws on stderr only when stderr is a terminal, and it redraws only when the rounded
 * percentage changes.
 */
#include "cli/Command.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace cli {

std::vector<CommandInfo>& commands() {
    static std::vector<CommandInfo> list;
    return list;
}

Registration::Registration(std::string name, std::string description, Setup setup) {
    commands().push_back({std::move(name), std::move(description), std::move(setup)});
}

int fail(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    // Messages longer than 2047 characters are cut off; vsnprintf always ends the buffer with a
    // terminator.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    std::fprintf(stderr, "tarnwick: %s\n", buf);
    return 1;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

Progress::Progress(std::string label) : label_(std::move(label)), active_(stderrIsTerminal()) {}

Progress::~Progress() { finish(); }

void Progress::update(double fraction) {
    if (!active_) return;
    int percent = static_cast<int>(fraction * 100.0 + 0.5);
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    const int width = 30;
    // Worked example: a fraction of 0.555 rounds to 56 percent, which fills 56 × 30 / 100 = 16 of
    // the 30 cells.
    int filled = percent * width / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled, "##############################",
                 width - filled, "", percent);
    std::fflush(stderr);
}

void Progress::finish() {
    if (!active_) return;
    if (lastPercent_ >= 0) std::fprintf(stderr, "\n");
    active_ = false;
}

}  // namespace cli
