#pragma once

#include <QLoggingCategory>

// The file exchange with the timing software: its input folder, its result files, the ledger.
Q_DECLARE_LOGGING_CATEGORY(lcLynx)
