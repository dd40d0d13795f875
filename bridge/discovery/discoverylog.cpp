/*
 * Defines the discovery logging category that the header declares.
 */
#include "discovery/discoverylog.h"

Q_LOGGING_CATEGORY(lcDiscovery, "hytekbridge.discovery")
