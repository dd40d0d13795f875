#pragma once

#include "database/databasesettings.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "lynx/lynxencoding.h"
#include "results/resultsreport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class LifLedger;
class LifWatcher;
class LynxFolderWriter;
class LynxMeetLink;

// The timing software's file exchange: it writes the meet data the timing software reads
// (lynx.sch, lynx.evt, lynx.ppl) into its input folder, and stores the results files (.lif) it
// writes into its output folder through the results intake, exactly as an RFL body. It works on
// a connection and a thread of its own, so that neither a big meet's files nor a slow share ever
// holds up the line, and reaches the meet database only through LynxMeetLink.
//
// The input files are written whole (a temporary file, then renamed) and only when their bytes
// change: at start, after a change of competition or session, when asked (F5), and whenever the
// meet data changed, which is checked every 30 s. A results file is stored once its size and
// time have stayed the same for one poll of the folder (2 s); a ledger in the application's data
// folder records what was stored, so a restart does not store a file again, while a file that
// changes later (a picture read again) is stored again, as a re-send would be. A file that cannot
// be stored in full goes to the results journal like any body.
//
// The ledger is what keeps a restart from storing every file again over corrections made in the
// meet-management system since: while it cannot be read (at start) or written (after a store),
// the results folder is paused, nothing is stored from it, and the ledger is tried again on every
// poll; the folder resumes by itself once the ledger works. A folder that is missing or cannot be
// written or read, and the pause, are told as folderProblemChanged for the operator's status.
class LynxExchange : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        QString inputFolder;  // empty: no input files
        QString outputFolder; // empty: no results files
        LynxCodeSet codeSet = LynxCodeSet::SingleByte;
        CodeSet singleByte = CodeSet::Windows1252;
        QString journalPath; // empty: the default results journal
        QString ledgerPath;  // empty: lif-ledger.txt in the application's data folder
        int refreshMs = 30000;
        int pollMs = 2000;
    };

    // On a connection of its own to the meet database of these settings.
    LynxExchange(const DatabaseSettings &settings, const Setup &setup);
    // Through another link to the meet database (a test's).
    LynxExchange(std::unique_ptr<LynxMeetLink> link, const Setup &setup);
    ~LynxExchange() override;

    // Ends the files' database work from any thread, for quitting; null with a link of a test's.
    std::shared_ptr<MeetDatabase::Stopper> databaseStopper() const { return stopper; }

public Q_SLOTS:
    // Starts the folder watcher and the refresh timer; call it on the exchange's own thread.
    void start();
    void useDatabase(const DatabaseSettings &settings);
    // The competition and session the files are for; the input files are written anew for them.
    void useChoice(int competitionId, int sessionId);
    // Writes the input files that differ from the meet data now.
    void refreshInput();

Q_SIGNALS:
    void resultsHandled(const ResultsReport &report);
    // What keeps the folders from working, in words for the operator; empty when all is well.
    void folderProblemChanged(const QString &problem);

public:
    QString folderProblem() const { return toldProblem; }

private:
    void storeResultsFile(const QString &path, const QByteArray &contents);
    void pauseResults();
    void retryLedger();
    void tellProblem();

    QString inputProblem;
    QString outputProblem;
    QString toldProblem;
    bool ledgerLoaded = false;
    bool watcherStarted = false;
    QTimer *ledgerRetry = nullptr;

    Setup setup;
    MeetChoice choice;
    std::unique_ptr<LynxMeetLink> meet;
    std::shared_ptr<MeetDatabase::Stopper> stopper;
    std::unique_ptr<LynxFolderWriter> writer;
    std::unique_ptr<LifLedger> ledger;
    LifWatcher *watcher = nullptr;
    QTimer *refreshTimer = nullptr;
    bool started = false;
};
