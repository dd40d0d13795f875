#pragma once

// Request and reply packets written out independently of the bridge's own encoder, so the tests
// check its bytes against a second reading of the protocol: SOH, code, STX, body[, ETX, "CHK=",
// the sum of every byte from SOH through the "=" as 8 upper-case hex digits], EOT.

#include <QByteArray>
#include <QStringBuilder> // the operators + of QByteArray under QT_USE_QSTRINGBUILDER

inline QByteArray request(const QByteArray &code, const QByteArray &body)
{
    return QByteArray("\x01") + code + '\x02' + body + '\x04';
}

inline QByteArray reply(const QByteArray &code, const QByteArray &body, bool withChecksum)
{
    QByteArray packet = QByteArray("\x01") + code + '\x02' + body;
    if (withChecksum) {
        packet += "\x03"
                  "CHK=";
        quint32 sum = 0;
        for (const char byte : std::as_const(packet))
            sum += static_cast<quint8>(byte);
        packet += QByteArray::number(sum, 16).toUpper().rightJustified(8, '0');
    }
    return packet + '\x04';
}

// The bridge answers every WHM in the order of the line's packets, so a WHM behind other bytes
// shows when it is done with them, and that it is still well.
inline const QByteArray kWhoAreYou = request("WHM", {});
inline const QByteArray kWhoIAm = reply("WHR", "Kavelin - Hytek", false);
// A ping, whose reply no other request gets: what goes behind bytes under test, so that their
// answer ends where the ping's reply begins, however the replies are split up on the line.
inline const QByteArray kPing = request("HFL", {});
inline const QByteArray kPingReply = reply("HMM", "Kavelin version 201508121", true);
