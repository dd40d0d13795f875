#pragma once

// Ends the event loop cleanly on SIGINT and SIGTERM (Ctrl+C, systemd, kill), or on Windows on
// Ctrl+C, Ctrl+Break and the console closing, so the serial line is closed and a relay the bridge
// started is stopped.
void quitOnTerminationSignals();
