/*
 * Defines the logging category for protocol messages, "hytekbridge.protocol".
 */
#include "protocol/protocollog.h"

Q_LOGGING_CATEGORY(lcProtocol, "hytekbridge.protocol")
