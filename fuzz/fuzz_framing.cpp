// The serial side of the bridge on arbitrary bytes: the framer cuts the stream into packets, the
// dispatcher answers each through answer operations that return fixed texts instead of asking a
// database, and every reply is encoded for the line.
//
// Besides "no crash, no leak", the target checks properties:
// - the packets and the pending bytes are those of a model of the framing written from its
//   description (a packet runs from the last SOH before an EOT to that EOT and is at most 64 KiB);
// - the stream cut into reads of any size gives the same packets as the stream in one read;
// - only a valid packet with a known code is answered, with the reply code that belongs to it;
// - an encoded reply is one valid packet that the framer passes through whole, and its checksum
//   is the sum of the bytes before it.
// An input that starts with 0xFE is read a second time with every further 0xFE b standing for
// 4096 copies of b, so that short inputs reach the 64 KiB cap; only such inputs, because most
// random inputs hold some 0xFE and the long streams would slow every run down.

#include "fuzzcheck.h"

#include "line/packetframer.h"
#include "protocol/answeroperations.h"
#include "protocol/hytekdispatcher.h"
#include "protocol/hytekpacket.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

constexpr char SOH = 0x01;
constexpr char EOT = 0x04;
constexpr qsizetype kStretch = 4096;
// Enough to pass the cap with a packet and more to follow, little enough to keep runs fast.
constexpr qsizetype kMaxStretched = PacketFramer::kMaxPacketSize + 2 * kStretch;

// Replies of every shape the database side gives: empty, carriage-return lines, Latin-1 letters,
// a letter outside Latin-1, a character outside the BMP, the ambiguity marker, a long list.
const QList<QString> &fixedTexts()
{
    static const QList<QString> texts{
        QString(),
        QStringLiteral("LIST\r"),
        QStringLiteral("0,,,,,\r"),
        QStringLiteral("1,1042,4,M\u00fcller,\u00c9dith,Kavelin AC\r2,77,5,Gro\u00df,Jo,\r"),
        QStringLiteral("\u0141ukasz a\U0001F3C3b"),
        QStringLiteral("AMB"),
        QStringLiteral("NOK"),
        QStringLiteral("100m,Heat 1,1,1,1\r").repeated(60),
    };
    return texts;
}

const QString &textFor(quint64 selector)
{
    const QList<QString> &texts = fixedTexts();
    return texts.at(static_cast<qsizetype>(selector % static_cast<quint64>(texts.size())));
}

class FixedAnswers : public AnswerOperations, public ResultsOperations
{
public:
    QString startListAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                            quint32 extraNumber, StartListLayout) override
    {
        return textFor(quint64(eventNumber) + roundNumber + heatNumber + extraNumber);
    }
    QString athleteAnswer(quint32 number, const QString &gender, AthleteAnswerLayout) override
    {
        return textFor(quint64(number) + quint64(gender.size()));
    }
    QString scheduleAnswer() override { return fixedTexts().last(); }
    QString scheduleRequestAnswer(quint32 eventNumber, quint32 roundNumber, quint32 heatNumber,
                                  const QString &direction) override
    {
        return textFor(quint64(eventNumber) + roundNumber + heatNumber + quint64(direction.size()));
    }
    void nextEventNotice(const QString &) override {}
    bool processResults(const QString &body, bool) override { return body.size() % 2 == 0; }
};

// The framing as its description states it, independently of PacketFramer's state machine.
struct ModelFraming
{
    QList<QByteArray> packets;
    QByteArray pending;
};

ModelFraming modelFraming(const QByteArray &stream)
{
    ModelFraming model;
    qsizetype segmentStart = 0; // just after the last EOT
    qsizetype lastSoh = -1;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        if (stream.at(i) == SOH)
            lastSoh = i;
        if (stream.at(i) != EOT)
            continue;
        if (lastSoh >= segmentStart && i - lastSoh + 1 <= PacketFramer::kMaxPacketSize)
            model.packets.append(stream.mid(lastSoh, i - lastSoh + 1));
        segmentStart = i + 1;
    }
    // What stays pending: the bytes after the last EOT, from the last SOH among them, at most
    // one byte less than a packet.
    const qsizetype start = lastSoh >= segmentStart ? lastSoh : segmentStart;
    model.pending =
        stream.mid(start, qMin(stream.size() - start, PacketFramer::kMaxPacketSize - 1));
    return model;
}

void checkReply(const HytekReply &reply)
{
    const QByteArray wire = hytek::encodeReply(reply.code, reply.body, reply.withChecksum);
    FUZZ_CHECK(hytek::isValidPacket(wire));
    FUZZ_CHECK(wire.count(SOH) == 1 && wire.count(EOT) == 1);

    PacketFramer framer;
    const QList<QByteArray> framed = framer.feed(wire);
    FUZZ_CHECK(framed.size() == 1 && framed.first() == wire);
    FUZZ_CHECK(hytek::splitPacket(wire).code == reply.code);

    if (reply.withChecksum) {
        // ETX "CHK=" and eight hex digits before the EOT; the sum covers SOH to "CHK=".
        FUZZ_CHECK(wire.size() >= 14);
        const qsizetype digits = wire.size() - 9;
        FUZZ_CHECK(wire.mid(digits - 5, 5) == QByteArray("\x03"
                                                         "CHK="));
        quint32 sum = 0;
        for (qsizetype i = 0; i < digits; ++i)
            sum += static_cast<unsigned char>(wire.at(i));
        bool ok = false;
        FUZZ_CHECK(wire.mid(digits, 8).toUInt(&ok, 16) == sum && ok);
        FUZZ_CHECK(wire.mid(digits, 8) == wire.mid(digits, 8).toUpper());
    }
}

const QHash<QString, QString> &replyCodes()
{
    static const QHash<QString, QString> codes{
        {QStringLiteral("SLM"), QStringLiteral("SLR")},
        {QStringLiteral("IDM"), QStringLiteral("IDR")},
        {QStringLiteral("REM"), QStringLiteral("RER")},
        {QStringLiteral("WHM"), QStringLiteral("WHR")},
        {QStringLiteral("SCM"), QStringLiteral("SCR")},
        {QStringLiteral("SFM"), QStringLiteral("SFR")},
        {QStringLiteral("HFL"), QStringLiteral("HMM")},
        {QStringLiteral("SRQ"), QStringLiteral("SRP")},
        {QStringLiteral("RFL"), QStringLiteral("ROK")},
        {QStringLiteral("IRQ"), QStringLiteral("IRP")},
    };
    return codes;
}

void dispatchAll(const QList<QByteArray> &packets)
{
    FixedAnswers answers;
    HytekDispatcher dispatcher(answers, answers,
                               [] { return QDateTime(QDate(2015, 8, 5), QTime(14, 3, 7)); });
    for (const QByteArray &packet : packets) {
        const std::optional<HytekReply> reply = dispatcher.handle(packet);
        if (!reply)
            continue;
        // Only a valid packet with a known code is answered, and with its own reply code.
        FUZZ_CHECK(hytek::isValidPacket(packet));
        const QString code = hytek::splitPacket(packet).code;
        const QString expected = replyCodes().value(code);
        FUZZ_CHECK(!expected.isEmpty());
        FUZZ_CHECK(reply->code == expected ||
                   (code == QLatin1String("IRQ") && reply->code == QLatin1String("AMB")));
        checkReply(*reply);
    }
}

void checkFraming(const QByteArray &stream)
{
    PacketFramer whole;
    const QList<QByteArray> packets = whole.feed(stream);

    for (const QByteArray &packet : packets) {
        FUZZ_CHECK(packet.size() >= 2 && packet.size() <= PacketFramer::kMaxPacketSize);
        FUZZ_CHECK(packet.front() == SOH && packet.back() == EOT);
        FUZZ_CHECK(packet.count(SOH) == 1 && packet.count(EOT) == 1);
    }
    FUZZ_CHECK(whole.pending().size() < PacketFramer::kMaxPacketSize);

    const ModelFraming model = modelFraming(stream);
    FUZZ_CHECK(packets == model.packets);
    FUZZ_CHECK(whole.pending() == model.pending);

    // The same stream in reads of 1 to 4096 bytes, sizes from a generator seeded with its length.
    PacketFramer pieces;
    QList<QByteArray> piecePackets;
    quint32 state = static_cast<quint32>(stream.size());
    for (qsizetype at = 0; at < stream.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype size = qMin<qsizetype>(1 + (state >> 16) % 4096, stream.size() - at);
        piecePackets += pieces.feed(QByteArrayView(stream).sliced(at, size));
        at += size;
    }
    FUZZ_CHECK(piecePackets == packets);
    FUZZ_CHECK(pieces.pending() == whole.pending());

    dispatchAll(packets);
}

QByteArray stretched(const QByteArray &input)
{
    QByteArray out;
    out.reserve(kMaxStretched + kStretch);
    for (qsizetype i = 1; i < input.size() && out.size() < kMaxStretched; ++i) {
        if (input.at(i) == '\xFE' && i + 1 < input.size())
            out.append(kStretch, input.at(++i));
        else
            out.append(input.at(i));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dropQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    checkFraming(input);
    if (input.startsWith('\xFE'))
        checkFraming(stretched(input));

    // The dispatcher also takes what no framer would hand it: the input as one packet.
    dispatchAll({input});
    return 0;
}
