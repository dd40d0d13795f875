/*
 * Draws the round's exponent and raises the shared base to it modulo P.
 */
#include "discovery/challenge.h"

#include <QRandomGenerator>

int drawChallengeExponent(int secondsSinceMidnight)
{
    QRandomGenerator generator(static_cast<quint32>(secondsSinceMidnight));
    // The remainder is 0 to 5, so the exponent is 1 to 6.
    return static_cast<int>(generator.generate() % 6) + 1;
}

quint64 discoveryChallenge(int exponent)
{
    quint64 power = 1;
    for (int i = 0; i < exponent; ++i)
        power *= kDiscoveryBase;
    // At most 7^6 = 117649 before the modulo, so nothing overflows. Exponent 4 gives 2401 % 911 =
    // 579.
    return power % kDiscoveryModulus;
}
