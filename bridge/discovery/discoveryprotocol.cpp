/*
 * Builds and reads discovery datagrams. A request carries the challenge. An answer's payload is
 * the "^"-joined fields with their letters moved by the key; serverRecordFromAnswer undoes that
 * and turns the fields into a seven-field ";" record. serverLogin splits such a record into
 * connection details, falling back to defaults for missing fields or ports that are no TCP port.
 */
#include "discovery/discoveryprotocol.h"

#include "discovery/challenge.h"

namespace {

const QByteArray answerToken("KVQUILLOTEKANSWER");
constexpr quint32 kMaxTcpPort = 65535;

// Moves every ASCII letter by delta positions (mod W) and swaps its case.
QString moveLetters(const QString &text, qint64 key, bool back)
{
    // A negative key is first read as unsigned and only then reduced, so the shift always lies
    // from 0 to 25.
    const int s = static_cast<int>(static_cast<quint64>(key) % kDiscoveryWrap);
    QString out = text;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        const bool lower = u >= 'a' && u <= 'z';
        const bool upper = u >= 'A' && u <= 'Z';
        if (!lower && !upper)
            continue;
        int g = u - (lower ? 'a' : 'A');
        // Backwards, the letter wraps before subtracting, so g stays from 0 to 25. With key 3, 'D'
        // gives g 3 and then 0, which is 'a'.
        if (back) {
            if (g < s)
                g += kDiscoveryWrap;
            g -= s;
        } else {
            g = (g + s) % kDiscoveryWrap;
        }
        // The case flips here, so shifting 'a' by 3 gives 'D'.
        c = QChar(static_cast<ushort>((lower ? 'A' : 'a') + g));
    }
    return out;
}

quint32 unsignedValue(const QString &text)
{
    // Text that is no number reads as 0. "-1" becomes 4294967295, which the port check then
    // rejects.
    return static_cast<quint32>(text.toLongLong());
}

} // namespace

QByteArray discoveryRequest(quint64 challenge)
{
    return QByteArray("KVQUILLOTEK;") + QByteArray::number(challenge) + ';';
}

QString unshiftLetters(const QString &text, qint64 key)
{
    return moveLetters(text, key, true);
}

QString shiftLetters(const QString &text, qint64 key)
{
    return moveLetters(text, key, false);
}

std::optional<QString> serverRecordFromAnswer(const QByteArray &datagram)
{
    // The token test comes first, so other traffic on the port is dropped before any parsing.
    if (!datagram.startsWith(answerToken))
        return std::nullopt;
    const QString text = QString::fromLatin1(datagram);
    const QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() < 3)
        return std::nullopt;

    const qint64 key = parts[1].toLongLong();
    // The payload is everything after the second ";" (two separators are skipped), so ";" inside
    // it stays part of the payload.
    const QString payload = text.mid(parts[0].size() + parts[1].size() + 2);
    const QStringList fields = unshiftLetters(payload, key).split(QLatin1Char('^'));
    const qsizetype count = fields.size();
    if (count < 4)
        return std::nullopt;

    // Only an answer with seven or more fields carries a port, in its last field.
    quint32 port = count >= 7 ? unsignedValue(fields.last()) : kDefaultDatabasePort;
    // The port comes off the network: a value that is no TCP port (0, or above 65535 once read as
    // unsigned, as "70000" or "-1" are) gives the default instead of a login that cannot connect.
    if (port == 0 || port > kMaxTcpPort)
        port = kDefaultDatabasePort;
    // The fifth field defaults to "0". The sixth is the third field from the end read as a number:
    // with seven fields, that is fields[4].
    const QStringList record{fields[0],
                             fields[1],
                             fields[2],
                             fields[3],
                             count > 4 ? fields[4] : QStringLiteral("0"),
                             QString::number(unsignedValue(fields[count - 3])),
                             QString::number(port)};
    return record.join(QLatin1Char(';'));
}

QByteArray discoveryAnswer(const QStringList &fields, qint64 key)
{
    // Token, ";", key, ";", then the shifted payload, the layout that serverRecordFromAnswer takes
    // apart.
    return answerToken + ';' + QByteArray::number(key) + ';' +
           shiftLetters(fields.join(QLatin1Char('^')), key).toLatin1();
}

ServerLogin serverLogin(quint32 address, const QString &record)
{
    ServerLogin login;
    login.host = ipv4Text(address);
    const QStringList fields = record.split(QLatin1Char(';'));
    // An empty record splits into one empty field, so the user and password defaults apply and the
    // port falls back to the default.
    login.user = fields.value(1, QStringLiteral("test"));
    login.password = fields.value(2, QStringLiteral("plum"));
    const uint port = fields.last().toUInt();
    // Only a TCP port is taken: a larger number would turn negative or wrap in the int.
    login.port = port != 0 && port <= kMaxTcpPort ? static_cast<int>(port) : kDefaultDatabasePort;
    return login;
}

QString ipv4Text(quint32 address)
{
    // Each octet is taken from the top byte down to the lowest.
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}
