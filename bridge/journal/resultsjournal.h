#pragma once

#include <QDateTime>
#include <QString>

// The file that keeps every results body the bridge could not store in full, so that no time the
// timing software sent is ever lost: the operator can enter it by hand or send it again.
//
// Default place: the application's data folder (QStandardPaths::AppDataLocation), file
// "results-journal.txt"; on Windows that is %APPDATA%\<organisation>\<application>. The command
// line's --results-journal FILE chooses another file. The file only grows; the bridge never
// truncates or rewrites it.
//
// One entry per body, UTF-8, entries separated by an empty line:
//
//   2025-06-14T10:23:45.120+02:00 RFL #5c0e91a7-3 heat not found: event 3, round 1, heat 2 in ...
//   > 3,1,2,100m Women,+1.2m/s,,
//   > 1,020,1,Dubois,Chloé,Athlé Club Liège-Ouest,10.23
//
// The first line holds the local time with its UTC offset, the request code, the entry's mark and
// the reason. The mark ("#", the writing process's random tag in 8 hex digits, "-", its count of
// entries) tells apart two bodies journalled in the same millisecond, by this process or another
// one; journals written before entries had one read as before, named by time and code alone.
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
// A request code is three capital letters, so "resent" in its place tells the two apart; a
// journal without outcome records (as earlier versions wrote it) reads as entries that all wait.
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

    // AppDataLocation + "/results-journal.txt" (the home folder when the system names no data
    // folder). Read when the first entry is written, so the application's name is known by then.
    static QString defaultPath();

    // An empty path goes back to the default.
    void setPath(const QString &path);
    QString path() const;

    // Appends one entry with a mark of its own, creating the file and its folder when needed.
    // When the file cannot be written and synced the entry goes to the log instead, in full, and
    // the result is false.
    bool append(const QString &requestCode, const QString &reason, const QString &body,
                const QDateTime &when = QDateTime::currentDateTime());

    // The text of one entry, ending with the empty line that separates it from the next. Without
    // a mark it is laid out as journals were before entries had one.
    static QString entryText(const QString &requestCode, const QString &reason, const QString &body,
                             const QDateTime &when, const QString &mark = QString());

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

    static QString outcomeText(const QString &entryKey, bool stored, const QString &reason,
                               const QDateTime &when);
    // The same for an entry named by its time text and request code alone.
    static QString outcomeText(const QString &entryTime, const QString &requestCode, bool stored,
                               const QString &reason, const QDateTime &when);

    // Local time with its offset from UTC, as entries and outcome records begin.
    static QString timeText(const QDateTime &when);

private:
    bool write(const QString &text, const char *what);

    QString chosenPath;
};
