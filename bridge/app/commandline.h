#pragma once

#include "core/bridgeoptions.h"

#include <QString>
#include <QStringList>

// What the bridge's command line asks for.
struct CommandLine
{
    enum class Action
    {
        Run,
        Help,
        Version,
        Error,
        // Store the results journal's waiting entries and end: options.resultsJournalPath is
        // the journal (FILE, or --results-journal, or empty for the default).
        ResendJournal
    };
    Action action = Action::Run;
    BridgeOptions options;
    // The help text for Help; for Error the message, one line without the program's name.
    QString text;
    // The exit status for Error: 2 for --resend-journal, whose caller tells a usage error from an
    // entry that was not stored; 1 otherwise.
    int errorStatus = 1;
};

// Reads the arguments, the program's name first. The command line is read before the application
// object exists, so that --help and --version work on a machine without a display; Qt's own
// options (-platform, -style) are then still among the arguments, and with unknownAllowed they
// are no error. The application object takes them out; a second pass over what is left, without
// unknownAllowed, reports what nobody knows.
CommandLine parseCommandLine(const QStringList &arguments, bool unknownAllowed = false);
