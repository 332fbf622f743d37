/*
 * Picks the seed from KELO_TEST_SEED or the global generator and prints it; text that is not a
 * number yields seed 0.
 */
#include "testseed.h"

#include <QRandomGenerator>
#include <QString>

quint32 testSeed()
{
    const quint32 seed = qEnvironmentVariableIsSet("KELO_TEST_SEED")
        ? quint32(qEnvironmentVariable("KELO_TEST_SEED").toULong())
        : QRandomGenerator::global()->generate();
    qInfo("seed %u (KELO_TEST_SEED replays it)", seed);
    return seed;
}
