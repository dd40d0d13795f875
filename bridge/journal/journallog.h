#pragma once

#include <QLoggingCategory>

// The results journal: entries and outcome records written, the file that cannot be written,
// resends and their lock.
Q_DECLARE_LOGGING_CATEGORY(lcJournal)
