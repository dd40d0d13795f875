#pragma once

#include <QLoggingCategory>

// The program's own events: the database server it switched to, the competition chosen.
Q_DECLARE_LOGGING_CATEGORY(lcShell)
