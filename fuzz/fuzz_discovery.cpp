// The discovery answer as it arrives from the network, any datagram at all, and the letter shift
// that hides its fields.
//
// Properties besides "no crash, no leak":
// - a record read from a datagram has the seven fields it promises and a usable TCP port, and
//   the login built from it connects to a port from 1 to 65535;
// - unshiftLetters undoes shiftLetters for any text and key, keeps the length and leaves every
//   character that is not an ASCII letter alone;
// - an answer built by discoveryAnswer from fields without ";" reads back as those fields.

#include "fuzzcheck.h"

#include "discovery/discoveryprotocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

void checkShift(const QString &text, qint64 key)
{
    const QString shifted = shiftLetters(text, key);
    const QString unshifted = unshiftLetters(text, key);
    FUZZ_CHECK(shifted.size() == text.size() && unshifted.size() == text.size());
    FUZZ_CHECK(unshiftLetters(shifted, key) == text);
    FUZZ_CHECK(shiftLetters(unshifted, key) == text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool letter = isAsciiLetter(text.at(i));
        FUZZ_CHECK(isAsciiLetter(shifted.at(i)) == letter);
        if (!letter)
            FUZZ_CHECK(shifted.at(i) == text.at(i) && unshifted.at(i) == text.at(i));
        else
            FUZZ_CHECK(shifted.at(i).isLower() == text.at(i).isUpper());
    }
}

void checkPort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    FUZZ_CHECK(ok && port >= 1 && port <= 65535);
}

void checkRecord(const QByteArray &datagram, quint32 address)
{
    const std::optional<QString> record = serverRecordFromAnswer(datagram);
    if (!record)
        return;
    FUZZ_CHECK(datagram.startsWith("KVQUILLOTEKANSWER"));
    // Seven fields, more when a field carried a ";" of its own.
    const QStringList fields = record->split(QLatin1Char(';'));
    FUZZ_CHECK(fields.size() >= 7);
    checkPort(fields.last());

    const ServerLogin login = serverLogin(address, *record);
    FUZZ_CHECK(login.port >= 1 && login.port <= 65535);
    FUZZ_CHECK(login.host == ipv4Text(address));
    FUZZ_CHECK(login.user == fields.at(1) && login.password == fields.at(2));
}

void checkAnswerRoundTrip(const QString &text, qint64 key)
{
    QStringList fields = text.split(QLatin1Char('^'));
    if (fields.size() < 4)
        return;
    for (QString &f : fields)
        f.remove(QLatin1Char(';'));
    const std::optional<QString> record = serverRecordFromAnswer(discoveryAnswer(fields, key));
    FUZZ_CHECK(record.has_value());
    const QStringList got = record->split(QLatin1Char(';'));
    FUZZ_CHECK(got.size() == 7);
    for (int i = 0; i < 4; ++i)
        FUZZ_CHECK(got.at(i) == fields.at(i));
    checkPort(got.at(6));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dropQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // The sender's address and a key from the first bytes; the whole input is the datagram.
    quint32 address = 0;
    qint64 key = 0;
    if (size > 0) {
        std::memcpy(&address, data, qMin<std::size_t>(size, sizeof address));
        std::memcpy(&key, data, qMin<std::size_t>(size, sizeof key));
    }

    checkRecord(datagram, address);
    // The same payload behind the token, so that most inputs get as far as the fields.
    checkRecord(QByteArray("KVQUILLOTEKANSWER;") + datagram, address);

    const QString latin1 = QString::fromLatin1(datagram);
    checkShift(latin1, key);
    checkShift(QString::fromUtf8(datagram), key);
    checkAnswerRoundTrip(latin1, key);

    ServerLogin login = serverLogin(address, latin1);
    FUZZ_CHECK(login.port >= 1 && login.port <= 65535);
    return 0;
}
