#pragma once

#include <QLoggingCategory>

// Results received, results not stored and why, odd wind texts, the results journal.
Q_DECLARE_LOGGING_CATEGORY(lcResults)
