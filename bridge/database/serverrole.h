#pragma once

#include "database/databasesettings.h"

#include <QMetaType>
#include <QString>

// What a meet database server is, asked of the server itself: a standby (in recovery) answers
// reads only; servers that share a system identifier are one database cluster, a primary and the
// standbys made from it.
struct ServerRole
{
    bool answered = false;
    bool standby = false;
    QString systemIdentifier;
    QString error; // why it could not be asked
};

// Asks the first server of the settings, within limitMs, on the calling thread: run it where
// waiting does no harm. The password never reaches the error text.
ServerRole askServerRole(const DatabaseSettings &settings, int limitMs);

Q_DECLARE_METATYPE(ServerRole)
