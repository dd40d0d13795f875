#pragma once

#include "database/databasesettings.h"
#include "line/hostandport.h"
#include "line/networklineoptions.h"
#include "lynx/lynxencoding.h"
#include "protocol/codeset.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line and the settings file ask for, read once where the program starts and
// handed down: nothing below the program's entry points reads the settings file. With no
// arguments and no file every field keeps its default and the bridge behaves as it always has.
struct BridgeOptions
{
    // The meet database: the built-in defaults, overlaid by the settings file's [database] group
    // and then by the HYTEK_DB_* environment variables. Choosing a server copies them and changes
    // the copy; these stay as they were read.
    DatabaseSettings database;

    // Listed ahead of the enumerated serial ports, so it is the port opened at start-up: for
    // devices the enumerator cannot see, such as pseudo-terminals and network serial devices.
    QString firstPort;
    // Whether the ports the system reports are listed after it.
    bool listSystemPorts = true;
    // The line over TCP instead of a serial port (--listen, --connect); role None keeps the
    // serial line.
    NetworkLineOptions network;

    // A database server chosen by the operator: used from the start, and never replaced by a
    // discovery answer. Empty when the first server that discovery finds is to be used. Port 0
    // keeps the port of the settings. A primary and its standbys are a list
    // ("HOST[:PORT],HOST[:PORT]"), with port 0.
    QString databaseHost;
    int databasePort = 0;
    // Competition and session to select once the lists are loaded; 0 keeps the default choice.
    int competitionId = 0;
    int sessionId = 0;

    // Where results that could not be stored in full are kept; empty for the default file.
    QString resultsJournalPath;

    // Discovery rounds at start-up and on F5.
    bool discovery = true;

    // No window and no tray: the bridge serves the line and logs.
    bool headless = false;

    // The code set of the line's text: Latin-1 as ever, or the Windows code page the timing
    // software is set to, so that names such as "Ondřej" reach it. No value: not given, Latin-1.
    std::optional<CodeSet> codeSet;

    // The timing software's file exchange: the folder it reads the meet data from (lynx.sch,
    // lynx.evt, lynx.ppl, written by the bridge) and the one it writes its results files to
    // (.lif, stored by the bridge); empty: not used. The files' code set: single byte (the
    // Windows code page that goes with codeSet) or Unicode.
    QString lynxInput;
    QString lynxOutput;
    std::optional<LynxCodeSet> lynxCodeSet;
    // The ledger of stored results files; empty: lif-ledger.txt in the application's data folder.
    QString lynxLedger;

    // The status page for the meet's network (--status-listen, [status] listen=): where it
    // listens, written out as for --listen; no value: no page. Resends from the page need the
    // token of the settings file ([status] token=); without one the page is read-only.
    std::optional<HostAndPort> statusListen;
    QString statusToken;
    // Names besides the machine's own that the page answers to ([status] hosts=).
    QStringList statusHosts;
};
