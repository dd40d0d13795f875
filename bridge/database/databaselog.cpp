/*
 * Defines the logging category that database messages go to, so that they can be filtered by its
 * name.
 */
#include "database/databaselog.h"

Q_LOGGING_CATEGORY(lcDatabase, "hytekbridge.database")
