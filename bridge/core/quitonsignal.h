#pragma once

// Ends the event loop cleanly on SIGINT and SIGTERM (Ctrl+C, systemd, kill), so the serial line
// is closed and a relay the bridge started is stopped. Does nothing where there are no such
// signals.
void quitOnTerminationSignals();
