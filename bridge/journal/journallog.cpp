/*
 * Defines the lcJournal category that the header declares.
 */
#include "journal/journallog.h"

Q_LOGGING_CATEGORY(lcJournal, "hytekbridge.journal")
