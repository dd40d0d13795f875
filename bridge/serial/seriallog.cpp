/*
 * Defines the two logging categories declared for the serial link.
 */
#include "serial/seriallog.h"

Q_LOGGING_CATEGORY(lcSerial, "hytekbridge.serial")
Q_LOGGING_CATEGORY(lcSerialTrace, "hytekbridge.serial.trace")
