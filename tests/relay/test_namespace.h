#pragma once

// Network namespaces that a test makes for itself, so that nothing the relay sends can leave
// this machine: every interface the relay sees is a veth end inside a namespace of the test.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <sys/types.h>

class TestNamespace
{
public:
    // Names are "efe2e-<pid>-<label>", unique per test process.
    explicit TestNamespace(const QString &label);
    ~TestNamespace();
    TestNamespace(const TestNamespace &) = delete;
    TestNamespace &operator=(const TestNamespace &) = delete;

    // Why the namespace could not be made; empty when it was.
    const QString &error() const { return m_error; }
    const QString &name() const { return m_name; }
    // An open descriptor of the namespace, for setns().
    int fd() const { return m_fd; }

    // Runs "ip -n <name> <arguments>"; false (with the reason in *error) when it fails.
    bool ip(const QStringList &arguments, QString *error = nullptr) const;

    // A socket created inside the namespace; -1 on failure.
    int socket(int type, int protocol) const;

    // Deletes the namespaces that earlier runs left behind when they were killed.
    static void removeStale();

private:
    QString m_name;
    QString m_error;
    int m_fd = -1;
};

// A UDP socket inside `ns`, bound to 0.0.0.0:port, allowed to broadcast; -1 on failure.
int udpSocket(const TestNamespace &ns, std::uint16_t port);

// The bytes waiting on the raw UDP sockets of the namespace that process `pid` runs in; -1 while
// there are none.
long rawUdpReceiveQueue(pid_t pid);
