// kavelin-discovery-responder: answers the bridge's discovery requests ("KVQUILLOTEK;<challenge>;"
// on UDP port 1217) with this meet server's display name and database login, letters shifted, sent
// to the requester's port 1218. The password comes from a file or the environment, never from the
// command line, where every user of the machine could read it.

#include "discovery/challenge.h"
#include "discovery/discoveryprotocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <optional>

namespace {

// Values parsed from the command line in main; an unset key means answerFor draws a fresh one for
// every answer, and the bind address stays any IPv4 address unless --bind is given.
struct Settings
{
    QString name;
    QString user;
    QString password;
    quint16 databasePort = kDefaultDatabasePort;
    std::optional<qint64> key;
    int delayMs = 0;
    QHostAddress bindAddress = QHostAddress::AnyIPv4;
};

// Only requests with one of the six challenges a bridge can send get the login.
bool isDiscoveryRequest(const QByteArray &datagram)
{
    // The datagram must equal one of the six whole requests byte for byte, so a request with a
    // trailing byte or another challenge is ignored without an answer.
    for (int exponent = 1; exponent <= 6; ++exponent) {
        if (datagram == discoveryRequest(discoveryChallenge(exponent)))
            return true;
    }
    return false;
}

// An empty path means the environment is used; once a path is given the environment is never
// consulted, and a file that cannot be opened counts as no password. Only the first line is read,
// trimmed of surrounding white space.
std::optional<QString> readPassword(const QString &file)
{
    if (file.isEmpty()) {
        if (!qEnvironmentVariableIsSet("KAVELIN_DB_PASSWORD"))
            return std::nullopt;
        return qEnvironmentVariable("KAVELIN_DB_PASSWORD");
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(in.readLine()).trimmed();
}

// Returns the exit status 1 so that main can end with return fail(...).
int fail(const QString &message)
{
    std::fprintf(stderr, "kavelin-discovery-responder: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavelin-discovery-responder"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Answers the Hytek bridge's discovery requests on UDP port 1217 with this meet server's "
        "name and database login. The password is read from --password-file or from the "
        "environment variable KAVELIN_DB_PASSWORD."));
    parser.addHelpOption();
    const QCommandLineOption nameOption(QStringLiteral("name"),
                                        QStringLiteral("Display name of this server."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral("Database user (default: test)."),
                                        QStringLiteral("USER"), QStringLiteral("test"));
    const QCommandLineOption passwordFileOption(
        QStringLiteral("password-file"),
        QStringLiteral("File whose first line is the database password."), QStringLiteral("FILE"));
    const QCommandLineOption portOption(QStringLiteral("database-port"),
                                        QStringLiteral("Database TCP port (default: 5432)."),
                                        QStringLiteral("PORT"), QStringLiteral("5432"));
    const QCommandLineOption keyOption(
        QStringLiteral("key"), QStringLiteral("Letter shift key (default: a new one per answer)."),
        QStringLiteral("N"));
    const QCommandLineOption delayOption(
        QStringLiteral("delay-ms"), QStringLiteral("Wait this long before answering (default: 0)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption bindOption(QStringLiteral("bind"),
                                        QStringLiteral("Listen on this IPv4 address only."),
                                        QStringLiteral("ADDRESS"));
    parser.addOptions({nameOption, userOption, passwordFileOption, portOption, keyOption,
                       delayOption, bindOption});
    // Ends the program itself on --help or on an unknown option, before any setting is checked.
    parser.process(app);

    Settings settings;
    settings.name = parser.value(nameOption);
    if (settings.name.isEmpty())
        return fail(QStringLiteral("--name is required"));
    settings.user = parser.value(userOption);
    const std::optional<QString> password = readPassword(parser.value(passwordFileOption));
    if (!password)
        return fail(QStringLiteral("no password: give --password-file or KAVELIN_DB_PASSWORD"));
    settings.password = *password;
    bool ok = false;
    // A port that parses but does not fit a quint16 is refused: "70000" gives ok but fails the
    // range check, as does "0".
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return fail(QStringLiteral("--database-port wants a port number"));
    settings.databasePort = static_cast<quint16>(port);
    if (parser.isSet(keyOption)) {
        // Checked only when --key is given, so settings.key stays empty otherwise; "abc" fails
        // toLongLong and ends the program.
        settings.key = parser.value(keyOption).toLongLong(&ok);
        if (!ok)
            return fail(QStringLiteral("--key wants a number"));
    }
    // Not checked: text that is no number gives 0, and 0 or a negative value both mean answering
    // at once, since only a delay above 0 starts a timer.
    settings.delayMs = parser.value(delayOption).toInt();
    if (parser.isSet(bindOption) && !settings.bindAddress.setAddress(parser.value(bindOption)))
        return fail(QStringLiteral("--bind wants an IPv4 address"));

    QUdpSocket socket;
    // ShareAddress lets other sockets bind the same address and port, so a second listener on the
    // request port does not stop this one from starting.
    if (!socket.bind(settings.bindAddress, kDiscoveryRequestPort, QUdpSocket::ShareAddress))
        return fail(QStringLiteral("cannot listen on UDP port %1: %2")
                        .arg(kDiscoveryRequestPort)
                        .arg(socket.errorString()));

    // The fields after the login are kept by the bridge but not used: the database name, the
    // answer format and a spare field.
    const auto answerFor = [&settings]() {
        // With no --key a new shift is drawn on each call, from 1 to 999, since bounded's upper
        // end is excluded.
        const qint64 key =
            settings.key ? *settings.key : QRandomGenerator::global()->bounded(1, 1000);
        return discoveryAnswer({settings.name, settings.user, settings.password,
                                QStringLiteral("kavelin"), QStringLiteral("1"), QStringLiteral("0"),
                                QString::number(settings.databasePort)},
                               key);
    };

    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        // One readyRead can stand for several datagrams, so the queue is drained until empty.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket.receiveDatagram();
            if (!isDiscoveryRequest(request.data()))
                continue;
            const QHostAddress requester = request.senderAddress();
            // The requester's address and answerFor are copied in, so a delayed answer still knows
            // where to go after this loop iteration ends; the socket is taken by reference and
            // lives until main returns.
            const auto answer = [&socket, requester, answerFor] {
                socket.writeDatagram(answerFor(), requester, kDiscoveryAnswerPort);
                std::fprintf(stderr, "kavelin-discovery-responder: answered %s\n",
                             qPrintable(requester.toString()));
            };
            // The socket is the timer's context, so a pending answer is dropped if the socket goes
            // first; the answer, and with it a random key, is made only when the timer fires.
            if (settings.delayMs > 0)
                QTimer::singleShot(settings.delayMs, &socket, answer);
            else
                answer();
        }
    });

    std::fprintf(stderr, "kavelin-discovery-responder: \"%s\" listening on UDP port %u\n",
                 qPrintable(settings.name), unsigned(kDiscoveryRequestPort));
    // Runs until the process is ended from outside; requests are handled only inside this loop.
    return app.exec();
}
