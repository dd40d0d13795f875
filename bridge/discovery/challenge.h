#pragma once

#include <QtGlobal>

// Constants that the bridge and every discovery responder share. The challenge is G to the power
// of the round's exponent, modulo P; answers shift their letters with wrap length W.
inline constexpr quint64 kDiscoveryBase = 7;      // G
inline constexpr quint64 kDiscoveryModulus = 911; // P, a prime
inline constexpr int kDiscoveryWrap = 26; // W: the whole alphabet, so shifting is one-to-one

// The exponent of the discovery challenge, from 1 to 6. It is drawn once at start-up from a
// generator seeded with the seconds since midnight, so two starts in the same second agree.
int drawChallengeExponent(int secondsSinceMidnight);

// G to the power of exponent, modulo P.
quint64 discoveryChallenge(int exponent);
