#pragma once

#include <QLoggingCategory>

// The line to the timing software whatever carries it: packets dropped by the framing, and the
// network line's listening, connecting, peers and their faults.
Q_DECLARE_LOGGING_CATEGORY(lcLine)
