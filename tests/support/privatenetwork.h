#pragma once

#include <QString>

// Whether this process runs in a network namespace of its own: a test that starts bridges with
// discovery on, or adds interfaces, must never do so in the machine's namespace. The ctest
// entries run such tests through tests/support/in-netns.sh, which gives the test a namespace
// other than its parent's with nothing but the loopback in it. Interfaces the test adds itself
// are allowed when their names begin with ownInterfacePrefix. False with the reason in *why.
bool inPrivateNetworkNamespace(QString *why, const QString &ownInterfacePrefix = {});
