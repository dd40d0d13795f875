#pragma once

#include <QLoggingCategory>

// Discovery rounds, the servers that answered and the relay. Never the answers' credentials.
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
