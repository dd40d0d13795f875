/*
 * Writes and reads a place line. lineText escapes the database and the server list so each value
 * stays one space-free word; fromLine splits the words, unescapes each value, and rejects a line
 * whose place is not known. unescapedText undoes what escapedText writes. sameDatabase matches
 * loosely, treating two places as one when either lacks the detail needed to tell them apart.
 */
#include "journal/journalplace.h"

#include <QStringList>

QString escapedText(const QString &text, bool blanks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F || (blanks && c == QLatin1Char(' ')))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString unescapedText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Any other character, and a lone backslash at the end, passes through.
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(i + 1);
        bool ok = false;
        const QString hex = text.mid(i + 2, 2);
        // Near the end of the text hex may be shorter than two characters; the size check below
        // then keeps the backslash as it is.
        const ushort code = next == QLatin1Char('x') ? hex.toUShort(&ok, 16) : 0;
        if (next == QLatin1Char('\\')) {
            out += next;
            ++i;
        } else if (ok && hex.size() == 2) {
            out += QChar(code);
            // Together with the loop's own step, this passes the backslash, the x and both digits.
            i += 3;
        } else {
            // An unknown escape keeps its backslash, and the character after it is read normally
            // on the next pass.
            out += c;
        }
    }
    return out;
}

bool JournalPlace::sameDatabase(const JournalPlace &other) const
{
    // A place that names no database (a body refused before it reached the database's thread)
    // is told apart by its competition alone.
    if (database.isEmpty() || other.database.isEmpty())
        return true;
    if (database != other.database)
        return false;
    // Same name and at least one server in both lists means the same database.
    for (const QString &server : servers) {
        if (other.servers.contains(server))
            return true;
    }
    // A place that names no server (the settings listed none) is told apart by the name alone.
    return servers.isEmpty() || other.servers.isEmpty();
}

QString JournalPlace::databaseText() const
{
    return QStringLiteral("database %1 on %2")
        .arg(database,
             servers.isEmpty() ? QStringLiteral("no server") : servers.join(QStringLiteral(", ")));
}

QString JournalPlace::lineText() const
{
    if (!isKnown())
        return QString();
    return QStringLiteral("@ competition=%1 session=%2 database=%3 server=%4\n")
        .arg(competition)
        .arg(session)
        .arg(escapedText(database, true), escapedText(servers.join(QLatin1Char(',')), true));
}

std::optional<JournalPlace> JournalPlace::fromLine(const QString &line)
{
    if (!line.startsWith(QLatin1String("@ ")))
        return std::nullopt;
    JournalPlace place;
    // Unknown names are ignored, a repeated name keeps its last value, and a number that does not
    // parse reads as 0.
    const QStringList words = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        const QString name = word.section(QLatin1Char('='), 0, 0);
        const QString value = unescapedText(word.section(QLatin1Char('='), 1));
        if (name == QLatin1String("competition"))
            place.competition = value.toInt();
        else if (name == QLatin1String("session"))
            place.session = value.toInt();
        else if (name == QLatin1String("database"))
            place.database = value;
        else if (name == QLatin1String("server"))
            place.servers = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    if (!place.isKnown())
        return std::nullopt;
    return place;
}
