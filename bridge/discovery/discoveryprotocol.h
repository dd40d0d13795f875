#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The discovery datagrams. A request is "KVQUILLOTEK;<challenge>;"; an answer is
// "KVQUILLOTEKANSWER...;<key>;<payload>" where the payload is the answer fields joined by "^"
// with their letters shifted by the key.

inline constexpr quint16 kDiscoveryRequestPort = 1217;
inline constexpr quint16 kDiscoveryAnswerPort = 1218;
inline constexpr int kDefaultDatabasePort = 5432;

QByteArray discoveryRequest(quint64 challenge);

// Undoes the answer's letter shift: every ASCII letter moves back by key (mod W) and changes case;
// every other character stays.
QString unshiftLetters(const QString &text, qint64 key);
// The responder's side: unshiftLetters(shiftLetters(t, k), k) == t.
QString shiftLetters(const QString &text, qint64 key);

// The server record for an answer datagram: seven fields joined by ";" (display name, user,
// password, two kept fields, a number, the database port: the default one when the answer
// carries none or a number that is no TCP port). No value for a datagram that is not a
// well-formed answer.
std::optional<QString> serverRecordFromAnswer(const QByteArray &datagram);

// What the responder sends: the fields joined by "^", shifted by key.
QByteArray discoveryAnswer(const QStringList &fields, qint64 key);

// How the bridge connects to a listed server. A row without a record gives the meet system's
// defaults, like the database settings do.
struct ServerLogin
{
    QString host;
    QString user;
    QString password;
    int port = kDefaultDatabasePort;
    // The meet-management system's database on every server that answers discovery.
    QString database = QStringLiteral("kavelin");
};
ServerLogin serverLogin(quint32 address, const QString &record);

// Dotted IPv4 text, most significant octet first.
QString ipv4Text(quint32 address);
