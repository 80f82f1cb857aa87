// Texts from files and peers on the terminal: control characters shown, never obeyed.
#pragma once

#include <string>

namespace cli {

// `text` with every control character (C0, DEL and the C1 range, whose CSI starts terminal
// commands as ESC '[' does) written as an escape: "\n", "\t", "\r", "\x1b", "\u009b".
// Other bytes, UTF-8 sequences and backslashes are kept as they are.
std::string printable(const std::string& text);

}  // namespace cli
