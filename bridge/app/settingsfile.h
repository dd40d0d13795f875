#pragma once

#include "core/bridgeoptions.h"

#include <QStringList>

class QSettings;

// The settings file's keys for what the command line can set too, so that a service can be
// configured without a command line; what the command line gives wins:
//
//   [line]
//   code_set=windows-1250          the line's code set (latin1, windows-1252, windows-1250)
//   [files]
//   input=/srv/lynx/input          the timing software's input folder (lynx.sch, .evt, .ppl)
//   output=/srv/lynx/output        its results folder (.lif)
//   code_set=unicode               the files' code set (single, unicode)
//   [status]
//   listen=10.0.0.5:8080           the status page's address, as --status-listen
//   token=...                      what a resend from the status page must carry
//   hosts=bridge.meet.lan          names the page answers to besides the machine's own
//
// Returns what could not be read, one text per key, for the log; such a key is left out.
QStringList applySettingsFile(QSettings &settings, BridgeOptions &options);
