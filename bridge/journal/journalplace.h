#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where a results body was meant to go when the bridge journalled it: the competition and session
// chosen then, the meet database by name, and the server that served it ("host:port"; while none
// did, the servers the settings listed). A resend stores the body there, whatever is chosen now.
//
// In the journal it is one line of the entry's block, after the header:
//
//   @ competition=7 session=2 database=kavelin server=10.0.0.5:5432
//
// Values are escaped as body lines are, a blank written "\x20"; several servers are joined with
// ",". Journals written before entries had a place have no such line, and readers that do not know
// it pass it over.
struct JournalPlace
{
    int competition = 0; // 0: unknown (an older entry, or none was chosen)
    int session = 0;
    QString database;
    QStringList servers;

    bool isKnown() const { return competition != 0; }

    // Whether this place and the other name the same meet database: the same name, on a server
    // both know (a primary and its standby are one database; a failover changes only the server).
    bool sameDatabase(const JournalPlace &other) const;
    // The same database and competition: a heat stored here is the heat meant there.
    bool sameCompetition(const JournalPlace &other) const
    {
        return competition == other.competition && sameDatabase(other);
    }

    // "database kavelin on 10.0.0.5:5432", as reasons name it.
    QString databaseText() const;

    // The line as the journal holds it, ending with a line feed; empty when the place is unknown.
    QString lineText() const;
    // The place a "@ ..." line names; nullopt when the line is not one.
    static std::optional<JournalPlace> fromLine(const QString &line);
};

// The journal's escaping of a text within a line: a backslash is "\\" and a control character
// "\xHH"; with blanks, a blank is "\x20" too. unescapedText undoes either.
QString escapedText(const QString &text, bool blanks = false);
QString unescapedText(const QString &text);
