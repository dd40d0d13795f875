/*
 * Defines the logging category that linelog.h declares for the line code.
 */
#include "line/linelog.h"

Q_LOGGING_CATEGORY(lcLine, "hytekbridge.line")
