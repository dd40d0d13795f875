#pragma once

#include <QLoggingCategory>

// Connection attempts and failed statements. Passwords never reach this log.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
