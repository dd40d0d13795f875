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
//   2025-06-14T10:23:45.120+02:00 RFL heat not found: event 3, round 1, heat 2 in competition 2
//   > 3,1,2,100m Women,+1.2m/s,,
//   > 1,020,1,Dubois,Chloé,Athlé Club Liège-Ouest,10.23
//
// The first line holds the local time with its UTC offset, the request code and the reason. Then
// each line of the body follows after "> ", exactly as it arrived: the body is these lines joined
// with carriage returns (empty lines included). Within a line, a backslash is written "\\" and a
// control character "\xHH", so a line feed in the body cannot break the layout.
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

    // Appends one entry, creating the file and its folder when needed. When the file cannot be
    // written the entry goes to the log instead, in full, and the result is false.
    bool append(const QString &requestCode, const QString &reason, const QString &body,
                const QDateTime &when = QDateTime::currentDateTime());

    // The text of one entry, ending with the empty line that separates it from the next.
    static QString entryText(const QString &requestCode, const QString &reason, const QString &body,
                             const QDateTime &when);

private:
    QString chosenPath;
};
