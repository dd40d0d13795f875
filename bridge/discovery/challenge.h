#pragma once

// The exponent of the discovery challenge, from 1 to 6. It is drawn once at start-up from a
// generator seeded with the seconds since midnight, so two starts in the same second agree.
int drawChallengeExponent(int secondsSinceMidnight);
