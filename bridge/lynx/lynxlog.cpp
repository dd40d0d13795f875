/*
 * Defines lcLynx under the name hytekbridge.lynx, which logging filter rules match.
 */
#include "lynx/lynxlog.h"

Q_LOGGING_CATEGORY(lcLynx, "hytekbridge.lynx")
