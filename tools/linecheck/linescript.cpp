/*
 * Turns an operator's script text into Requests and frames them for the line. parseScript works
 * line by line: the first word is the code, takeFlags strips trailing "!" words, and the rest of
 * the line, or a <<MARK block, becomes the body. unescapeBody turns the escapes of each body line
 * into characters, and the lines are joined by CR. The first error stops the parse with a line
 * number and keeps the requests already read. encodeRequest hands a request to the reply framer;
 * scriptSyntaxHelp describes the same syntax to the user.
 */
#include "linescript.h"

#include "protocol/hytekpacket.h"

namespace linecheck {

namespace {

const QLatin1String kNoReplyFlag("!noreply");
const QLatin1String kChecksumFlag("!checksum");
const QLatin1String kHereBlock("<<");

// Returns -1 for anything that is not a hex digit; 'B' gives 11.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isMarker(const QString &marker)
{
    if (marker.isEmpty())
        return false;
    for (const QChar c : marker) {
        // isLetterOrNumber also accepts non-ASCII letters, so the 0x7F test limits markers to
        // ASCII letters, digits and "_".
        if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// Takes the flags off the end of a line's rest: every last word that begins with "!".
bool takeFlags(QString &rest, Request &request, QString *error)
{
    // Each pass peels one word off the end: "3,1,2 !noreply !checksum" sets both flags and leaves
    // "3,1,2". A repeated flag is accepted. A flag before a word without "!" stays in the body.
    for (;;) {
        rest = rest.trimmed();
        qsizetype start = rest.size();
        // start moves back to just after the last blank; on an empty rest the word is empty, does
        // not start with "!", and the loop ends.
        while (start > 0 && !rest.at(start - 1).isSpace())
            --start;
        const QString word = rest.mid(start);
        if (!word.startsWith(u'!'))
            return true;
        if (word == kNoReplyFlag) {
            request.expectReply = false;
        } else if (word == kChecksumFlag) {
            request.withChecksum = true;
        } else {
            *error = QStringLiteral("unknown flag %1 (flags are !noreply and !checksum; write "
                                    "\\x21 for a \"!\" that starts the last word of a body)")
                         .arg(word);
            return false;
        }
        rest.truncate(start);
    }
}

QString withoutCarriageReturn(const QString &line)
{
    // The text is split on LF only, so this drops the CR of a CRLF script.
    return line.endsWith(u'\r') ? line.chopped(1) : line;
}

} // namespace

std::optional<QString> unescapeBody(const QString &text, QString *error)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\\') {
            out.append(c);
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (i + 1 >= text.size()) {
            *error = QStringLiteral("a \\ ends the line (write \\\\ for a backslash)");
            return std::nullopt;
        }
        const QChar e = text.at(++i);
        switch (e.unicode()) {
        case u'r':
            out.append(QChar(u'\r'));
            break;
        case u'n':
            out.append(QChar(u'\n'));
            break;
        case u't':
            out.append(QChar(u'\t'));
            break;
        case u'\\':
            out.append(QChar(u'\\'));
            break;
        case u'x': {
            const int high = i + 1 < text.size() ? hexValue(text.at(i + 1)) : -1;
            const int low = i + 2 < text.size() ? hexValue(text.at(i + 2)) : -1;
            if (high < 0 || low < 0) {
                *error = QStringLiteral("\\x wants two hex digits");
                return std::nullopt;
            }
            // high * 16 + low lies in 0..255; "\x41" gives 65. i += 2 skips both digits, since i
            // is still on the "x".
            out.append(QChar(char16_t(high * 16 + low)));
            i += 2;
            break;
        }
        default:
            *error = QStringLiteral("unknown escape \\%1 (known: \\r \\n \\t \\\\ \\xHH)").arg(e);
            return std::nullopt;
        }
    }
    return out;
}

Script parseScript(const QString &text)
{
    Script script;
    // Empty lines stay in the list, so index + 1 stays the script line number.
    const QStringList lines = text.split(u'\n');
    const auto fail = [&script](int line, const QString &message) {
        script.error = ScriptError{line, message};
        return script;
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = int(i) + 1;
        const QString line = withoutCarriageReturn(lines.at(i));
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;

        Request request;
        request.line = lineNumber;
        // For a <<MARK request the source is only its first line.
        request.source = trimmed;
        qsizetype codeEnd = 0;
        while (codeEnd < trimmed.size() && !trimmed.at(codeEnd).isSpace())
            ++codeEnd;
        request.code = trimmed.left(codeEnd);
        // A trimmed line that is not empty always has a code, so only a leading "!" can make it
        // wrong.
        if (request.code.startsWith(u'!'))
            return fail(lineNumber, QStringLiteral("a request starts with its code, not a flag"));

        QString rest = trimmed.mid(codeEnd);
        QString error;
        if (!takeFlags(rest, request, &error))
            return fail(lineNumber, error);

        QStringList bodyLines;
        // Flags come off before this test, so they belong on the << line, as in "RFL <<END
        // !checksum". "<< END" fails, because the marker then starts with a blank.
        if (rest.startsWith(kHereBlock)) {
            const QString marker = rest.mid(kHereBlock.size());
            if (!isMarker(marker))
                return fail(lineNumber, QStringLiteral("<< wants an end marker of letters, digits "
                                                       "and \"_\", as in <<END"));
            qsizetype end = i + 1;
            // The first line that is the marker after trimming ends the body, so the marker may be
            // indented.
            while (end < lines.size() && withoutCarriageReturn(lines.at(end)).trimmed() != marker)
                ++end;
            if (end >= lines.size())
                return fail(lineNumber,
                            QStringLiteral("no line %1 ends the body begun here").arg(marker));
            for (qsizetype j = i + 1; j < end; ++j)
                bodyLines.append(withoutCarriageReturn(lines.at(j)));
            // The outer loop carries on after the marker line; the body lines are not read as
            // requests.
            i = end;
        } else {
            bodyLines.append(rest);
        }

        QStringList bodyParts;
        for (qsizetype j = 0; j < bodyLines.size(); ++j) {
            const std::optional<QString> part = unescapeBody(bodyLines.at(j), &error);
            if (!part) {
                const int at = bodyLines.size() > 1 ? lineNumber + 1 + int(j) : lineNumber;
                return fail(at, error);
            }
            bodyParts.append(*part);
        }
        // A one-line body was trimmed in takeFlags; the lines of a <<MARK body keep their blanks.
        request.body = bodyParts.join(u'\r');
        script.requests.append(request);
    }
    return script;
}

QByteArray encodeRequest(const Request &request)
{
    // A request is framed like a reply: SOH, code, STX, body[, ETX, "CHK=", sum], EOT.
    return hytek::encodeReply(request.code, request.body, request.withChecksum);
}

QString scriptSyntaxHelp()
{
    return QStringLiteral(
        "Script: one request per line, the code and then the body, e.g.\n"
        "  SLM 3,1,2,0,1\n"
        "  NXE 3,1,2 !noreply\n"
        "  HFL\n"
        "Blanks at either end of a body are dropped. Empty lines and lines starting with #\n"
        "are skipped. Flags at the end of a line:\n"
        "  !noreply   the request is not answered (NXE, an unknown code): do not wait\n"
        "  !checksum  append ETX, CHK= and the checksum to the request\n"
        "Escapes in a body: \\r CR, \\n LF, \\t TAB, \\\\ backslash, \\xHH the Latin-1\n"
        "character HH (\\x20 for a blank at either end, \\x21 for a \"!\" starting the last\n"
        "word). A body over several lines, joined by CR as results tables are:\n"
        "  RFL <<END\n"
        "  3,1,2,,+1.2,,\n"
        "  1,101,4,Jansen,Piet,,10.52\n"
        "  END\n"
        "The script is read as UTF-8; characters outside Latin-1 are sent as \"?\".\n");
}

} // namespace linecheck
