#pragma once

#include "core/bridgeoptions.h"

#include <QTextStream>

// hytekbridge --resend-journal [FILE]: stores the waiting entries of the results journal (FILE,
// or the journal the bridge uses) in the meet database of the settings, by the journal's own
// rules and lock, as the bridge would have stored them, for an operator of the headless service.
// The competition is --competition's, or the newest one as at the bridge's start. One line per
// entry on out: its time, code, heat and outcome; problems on err.
//
// Exit status: 0 when every waiting entry was stored (also when none waited), 1 when one was not
// or the database could not be reached, 2 when the journal cannot be read or the competition is
// not in the database.
int resendJournalCommand(const BridgeOptions &options, QTextStream &out, QTextStream &err);
