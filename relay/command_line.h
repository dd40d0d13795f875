#pragma once

namespace echoferry {

constexpr const char *kUsage = "usage: echoferry run\n";

// True when the first argument is "run" in any mix of case; further arguments are ignored.
bool isRunCommand(int argc, const char *const *argv);

} // namespace echoferry
