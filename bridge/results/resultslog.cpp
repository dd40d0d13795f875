/*
 * Defines the lcResults logging category that the results code logs through.
 */
#include "results/resultslog.h"

Q_LOGGING_CATEGORY(lcResults, "hytekbridge.results")
