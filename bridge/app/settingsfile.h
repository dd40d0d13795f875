#pragma once

#include "core/bridgeoptions.h"

#include <QString>
#include <QStringList>

#include <memory>

class QProcessEnvironment;
class QSettings;

// The settings file is read here, once, where the program starts; what it says reaches the rest
// of the bridge only as BridgeOptions. HYTEKBRIDGE_CONFIG names the file, otherwise it is the
// user's own (~/.config/Kavelin/hytekbridge.ini, or %APPDATA%\Kavelin\hytekbridge.ini on
// Windows).
std::unique_ptr<QSettings> openSettingsFile();

// Reads all of it into the options, with the environment's HYTEK_DB_* over the file's
// [database]: the line ([line], applyLineSettings), the database (applyDatabaseSettings) and the
// rest (applySettingsFile). False, with the reason in *error, when the line it names cannot be
// used; keys that cannot be read are left out and told in *problems.
bool readSettingsFile(QSettings &settings, const QProcessEnvironment &environment,
                      BridgeOptions &options, QString *error, QStringList *problems);

// The [database] group over the settings' values, and then the HYTEK_DB_* environment variables:
//
//   [database]
//   host=10.0.0.5  port=5432  user=...  password=...  name=kavelin
//   connect_timeout=3  request_timeout=3  retry_interval=2     (seconds)
void applyDatabaseSettings(QSettings &settings, const QProcessEnvironment &environment,
                           DatabaseSettings &database);

// Takes the settings file's [line] group into the options: its choice of line only when the
// command line made none, and the pauses between attempts (retry_pause, retry_pause_max, in
// seconds) in any case. False, with the reason in *error, for a key that cannot be used.
bool applyLineSettings(QSettings &settings, BridgeOptions &options, QString *error);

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
