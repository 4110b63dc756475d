// app/host_platform.h: ZARN on the real host: options, the installation
// record, the line, the terminal, the drives; then start-up and the modes.
#pragma once

#include <string>
#include <vector>

namespace app {

// The whole program as main runs it; returns the exit status.
int RunZarn(const std::vector<std::string>& args);

}  // namespace app
