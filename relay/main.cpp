/*
 * When the service manager started the process, the program serves it. From a command line, the
 * relay runs only for "run"; anything else prints usage and exits with 1.
 */
#include "command_line.h"
#include "relay.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (const std::optional<int> serviceExitCode = echoferry::runAsService())
        return *serviceExitCode;

    if (!echoferry::isRunCommand(argc, argv)) {
        std::fputs(echoferry::kUsage, stderr);
        return 1;
    }
    return echoferry::runRelay();
}
