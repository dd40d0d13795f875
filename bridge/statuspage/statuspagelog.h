#pragma once

#include <QLoggingCategory>

// The status page: where it listens, resends asked for from it, refused tokens and requests.
Q_DECLARE_LOGGING_CATEGORY(lcStatusPage)
