#pragma once

#include <QLoggingCategory>

// What the bridge core does: the line, the database server, competition and session in use.
Q_DECLARE_LOGGING_CATEGORY(lcCore)
