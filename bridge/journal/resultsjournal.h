#pragma once

#include "journal/journalplace.h"
#include "protocol/heatnumbers.h"

#include <QDateTime>
#include <QString>

// The remark of an outcome record that the bridge's own delivery after an outage wrote.
inline constexpr char kAfterTheOutage[] = "after the outage";

// The file that keeps every results body the bridge could not store in full, so that no time the
// timing software sent is ever lost: the operator can enter it by hand or send it again.
//
// Default place: the bridge's data folder (journal/datafolder.h), file "results-journal.txt"; on
// Windows that is %LOCALAPPDATA%\<organisation>\<application>. The command
// line's --results-journal FILE chooses another file. The file only grows; the bridge never
// truncates or rewrites it.
//
// One entry per body, UTF-8, entries separated by an empty line:
//
//   2025-06-14T10:23:45.120+02:00 RFL #5c0e91a7-3 heat not found: event 3, round 1, heat 2 in ...
//   @ competition=7 session=2 database=kavelin server=10.0.0.5:5432
//   > 3,1,2,100m Women,+1.2m/s,,
//   > 1,020,1,Dubois,Chloé,Athlé Club Liège-Ouest,10.23
//
// The first line holds the local time with its UTC offset, the request code, the entry's mark and
// the reason. The mark ("#", the writing process's random tag in 8 hex digits, "-", its count of
// entries) tells apart two bodies journalled in the same millisecond, by this process or another
// one; journals written before entries had one read as before, named by time and code alone.
// The "@" line says where the body was meant to go (journal/journalplace.h); an entry written
// before entries had one has none, and is stored in the competition chosen when it is sent again.
// Then each line of the body follows after "> ", exactly as it arrived: the body is these lines
// joined with carriage returns (empty lines included). Within a line, a backslash is written
// "\\" and a control character "\xHH", so a line feed in the body cannot break the layout.
//
// Sending an entry again (from the window's journal list or hytekbridge --resend-journal) leaves
// the entry where it is and appends an outcome record, a block of one line that names the entry by
// its time, request code and mark:
//
//   2025-06-14T10:41:02.007+02:00 resent 2025-06-14T10:23:45.120+02:00 RFL #5c0e91a7-3: stored
//   2025-06-14T10:41:02.311+02:00 resent 2025-06-14T10:23:45.120+02:00 RFL #5c0e91a7-3: failed ...
//
// An outcome that stored the body carries the "@" line of where it was stored. One that the
// bridge stored by itself once the meet database could take it again says so, in words that
// readers which do not know it take for a stored entry with a remark:
//
//   2025-06-14T10:41:02.007+02:00 resent ... RFL #5c0e91a7-3: stored: after the outage
//
// When a heat for which an entry waits is stored in full from the line or the files, a record of
// that follows, so that the older body is known to be superseded and no resend of all waiting
// entries stores it over the newer one:
//
//   2025-06-14T10:44:10.500+02:00 stored 3/1/2
//   @ competition=7 session=2 database=kavelin server=10.0.0.5:5432
//
// A request code is three capital letters, so "resent" or "stored" in its place tells them apart;
// a journal without outcome records (as earlier versions wrote it) reads as entries that all wait,
// and readers that know no "stored" record pass it over.
//
// Every record is on the disk (synced, not only handed to the system) before append or
// appendOutcome report it written: the journal may hold the only copy of a body. All journals of
// one process write through one writer, so the line's intake and the files' intake, each on a
// thread of its own, never interleave their records.
class ResultsJournal
{
public:
    ResultsJournal() = default;
    explicit ResultsJournal(const QString &path);

    // bridgeDataFolder() + "/results-journal.txt". Read when the first entry is written, so the
    // application's name is known by then.
    static QString defaultPath();

    // An empty path goes back to the default.
    void setPath(const QString &path);
    QString path() const;

    // Appends one entry with a mark of its own, creating the file and its folder when needed.
    // When the file cannot be written and synced the entry goes to the log instead, in full, and
    // the result is false.
    bool append(const QString &requestCode, const QString &reason, const QString &body,
                const QDateTime &when = QDateTime::currentDateTime());
    // The same for a body that knows where it was meant to go.
    bool append(const QString &requestCode, const QString &reason, const QString &body,
                const JournalPlace &place, const QDateTime &when = QDateTime::currentDateTime());

    // The text of one entry, ending with the empty line that separates it from the next. Without
    // a mark it is laid out as journals were before entries had one.
    static QString entryText(const QString &requestCode, const QString &reason, const QString &body,
                             const QDateTime &when, const QString &mark = QString(),
                             const JournalPlace &place = JournalPlace());

    // A mark no other entry has: unique within this process by its count, and across processes
    // by the process's random tag.
    static QString newEntryMark();
    // Whether the word is such a mark.
    static bool isEntryMark(const QString &word);

    // Appends the outcome of sending the entry named by entryKey (JournalEntry::key: its time
    // text, request code and mark) again. Written or logged like an entry; false when the file
    // could not be written.
    bool appendOutcome(const QString &entryKey, bool stored, const QString &reason,
                       const QDateTime &when = QDateTime::currentDateTime());
    // The outcome of a resend that knows where the body went (storedIn, when it was stored), and
    // whether it was the delivery after an outage.
    enum class Sender
    {
        Operator,
        AfterOutage,
    };
    bool appendOutcome(const QString &entryKey, bool stored, const QString &reason,
                       const JournalPlace &storedIn, Sender sender,
                       const QDateTime &when = QDateTime::currentDateTime());

    static QString outcomeText(const QString &entryKey, bool stored, const QString &reason,
                               const QDateTime &when, const JournalPlace &storedIn = {},
                               Sender sender = Sender::Operator);
    // The same for an entry named by its time text and request code alone.
    static QString outcomeText(const QString &entryTime, const QString &requestCode, bool stored,
                               const QString &reason, const QDateTime &when);

    // Records that this heat was stored in full at this place, when an entry journalled before
    // waits for the same heat there (and so is superseded now); nothing otherwise, so that the
    // journal grows only with what the operator has to know. The journal is read again only when
    // it changed since the last call. True when the record was written.
    bool noteStored(const HeatNumbers &heat, const JournalPlace &place,
                    const QDateTime &when = QDateTime::currentDateTime());
    static QString storedText(const HeatNumbers &heat, const JournalPlace &place,
                              const QDateTime &when);

    // Local time with its offset from UTC, as entries and outcome records begin.
    static QString timeText(const QDateTime &when);

private:
    bool write(const QString &text, const char *what);

    QString chosenPath;
    // What noteStored last read: the file's size and time, and the heats with entries waiting.
    qint64 readSize = -1;
    QDateTime readModified;
    QList<std::pair<HeatNumbers, JournalPlace>> waitingHeats;
};
