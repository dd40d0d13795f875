#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The token that allows a resend from the status page, as a request carries it in its
// "Authorization: Bearer TOKEN" header.

// The token of that header among the request's headers; empty when there is none.
QByteArray bearerToken(const QList<QPair<QByteArray, QByteArray>> &headers);

// Whether the given token is the expected one. The time it takes does not depend on how much of
// the token was right, so that a client on the meet's network cannot guess it a byte at a time.
// An empty expected token matches nothing.
bool tokenMatches(const QByteArray &given, const QByteArray &expected);
