#pragma once

#include <QString>
#include <QStringList>

// The texts the status page shows that came from elsewhere: the journal's reasons (the bridge's
// words with the meet database's message) and the status block's errors (the database client's,
// the system's). Whoever can reach the page reads them, so each is made safe to show here rather
// than trusted to have been written safely: one line, at most about 200 characters, control and
// direction characters (a right-to-left override would turn the rest of a line around on screen)
// shown as U+FFFD, and a text that holds a secret not shown at all.

constexpr int kLongestShownText = 200;

// What the page shows instead of a text that held a secret. Masking the secret inside the text
// would tell a reader who chose the text around it what the secret was.
QString withheldText();

// text on one line, neutralised and cut; withheldText() when it holds one of the secrets (each
// of at least 4 characters).
QString shownText(const QString &text, const QStringList &secrets);

// A journal reason as shown: as shownText(), and any quoted text in it ('...' or "...") left out
// as '…': a reason names the heat, line and bib by number, never a text of the body (an athlete's
// name, a team, a wind text), which older journals and database messages may still quote.
QString shownReason(const QString &reason, const QStringList &secrets);
