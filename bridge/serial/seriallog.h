#pragma once

#include <QLoggingCategory>

// The link's own events (opened, lost, back) and the raw bytes of every read, which an operator
// turns on with "hytekbridge.serial.trace.debug=true" when chasing a cable problem.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)
Q_DECLARE_LOGGING_CATEGORY(lcSerialTrace)
