#include "challenge.h"

#include <QRandomGenerator>

int drawChallengeExponent(int secondsSinceMidnight)
{
    QRandomGenerator generator(static_cast<quint32>(secondsSinceMidnight));
    return static_cast<int>(generator.generate() % 6) + 1;
}
