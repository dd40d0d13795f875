#include "statuspage/openfilelimit.h"

QString raiseOpenFileLimit()
{
    return {};
}
