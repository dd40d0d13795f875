/*
 * Recognises the relay's one command: the first argument, compared case-blind with "run".
 */
#include "command_line.h"

#include <cctype>

namespace echoferry {

bool isRunCommand(int argc, const char *const *argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return false;
    const char *word = "run";
    const char *arg = argv[1];
    for (; *word != '\0'; ++word, ++arg) {
        // A shorter argument fails on its terminating zero, so reading never passes its end.
        if (std::tolower(static_cast<unsigned char>(*arg)) != *word)
            return false;
    }
    return *arg == '\0';
}

} // namespace echoferry
