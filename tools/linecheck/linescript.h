#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The requests of a line check, as an operator writes them: one request per line,
//
//     SLM 3,1,2,0,1
//     NXE 3,1,2 !noreply
//     RFL <<END
//     3,1,2,,+1.2 m/s,,
//     1,101,4,Jansen,,,10.52
//     END
//
// A "<<MARK" body runs over the following lines up to a line that is MARK alone; its lines are
// joined by CR, as the results tables of RFL and REM are.
namespace linecheck {

struct Request
{
    QString code;
    // The text of the body; characters stand for their Latin-1 bytes.
    QString body;
    // False for requests the bridge never answers (NXE, an unknown code): the next request is
    // sent as soon as this one is written.
    bool expectReply = true;
    // Appends ETX, "CHK=" and the checksum, as some timing software does on its requests.
    bool withChecksum = false;
    // Where it was written: the script line number (1-based) and that line's text.
    int line = 0;
    QString source;
};

struct ScriptError
{
    int line = 0;
    QString message;
};

struct Script
{
    QList<Request> requests;
    std::optional<ScriptError> error;
};

// Reads a script. Empty lines and lines whose first non-blank character is "#" are skipped.
// The first error ends the reading; the requests before it are kept.
Script parseScript(const QString &text);

// The body escapes: \r CR, \n LF, \t TAB, \\ backslash, \xHH the character with code HH.
// Returns nothing and sets the error text for an unknown or unfinished escape.
std::optional<QString> unescapeBody(const QString &text, QString *error);

// SOH, code, STX, body[, ETX, "CHK=", checksum], EOT: the request as it goes on the line.
QByteArray encodeRequest(const Request &request);

// The usage text of the script syntax, for --help and the README.
QString scriptSyntaxHelp();

} // namespace linecheck
