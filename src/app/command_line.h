#pragma once

#include <optional>

namespace mavunt::app {

// Reads the program's command line before anything else is built. Gives an exit code when the
// program should stop here: after --help or --version, on an unknown option, or when there is no
// display to open the window on (said plainly instead of Qt's platform-plugin abort).
std::optional<int> handleCommandLine(int argc, char* argv[]);

} // namespace mavunt::app
