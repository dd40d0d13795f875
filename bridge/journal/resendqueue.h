#pragma once

#include "journal/journalresend.h"

#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include <memory>

class JournalStore;
class ResultsJournal;

// The resends asked for while the bridge runs (the window's list, the status page), carried out
// on the thread this object lives on, through the store. One entry at a time, each posted behind
// the work handed to that thread meanwhile, so that the line's requests never wait for a whole
// journal. A resend asked for while another runs (here, or in another process on the same
// journal) begins when that one has ended, and reads the journal afresh then.
class ResendQueue : public QObject
{
    Q_OBJECT

public:
    ResendQueue(ResultsJournal &journal, JournalStore &store, QObject *parent = nullptr);
    ~ResendQueue() override;

    // Stores the waiting entries named by keys (empty: all of them), chosenCompetition being the
    // competition chosen when the operator asked; the outcome arrives as resent.
    void ask(const QStringList &keys, int chosenCompetition,
             ResultsJournal::Sender sender = ResultsJournal::Sender::Operator);

Q_SIGNALS:
    void resent(const ResendRun &run);

private:
    struct Asked
    {
        QStringList keys;
        int competition = 0;
        ResultsJournal::Sender sender = ResultsJournal::Sender::Operator;
    };

    void startNext();
    void tryStart();
    void step();
    void finish();

    ResultsJournal &journal;
    JournalStore &store;
    QQueue<Asked> asked;
    std::unique_ptr<JournalResend> running;
    bool toldWaits = false;
    // While another process's resend holds the journal's lock, asks again after this pause.
    QTimer lockRetry;
};
