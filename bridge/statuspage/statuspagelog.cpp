/*
 * Defines the status page's logging category, "hytekbridge.statuspage".
 */
#include "statuspage/statuspagelog.h"

Q_LOGGING_CATEGORY(lcStatusPage, "hytekbridge.statuspage")
