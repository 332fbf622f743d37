/*
 * Packs a member's flags into one byte. The two builders differ only in band 1: forMemberForm sets
 * its bit whenever the band is chosen, used or not.
 */
#include "store/activitybyte.h"

unsigned char ActivityByte::forMember(bool active, const bool bands[4], const bool bandsUsed[4], bool administrator)
{
    unsigned char a = 0;
    if (active)
        a |= Active;
    for (int band = 0; band < 4; ++band) {
        if (bands[band] && bandsUsed[band])
            a |= (0x02 << band);
    }
    if (administrator)
        a |= Administrator;
    return a;
}

unsigned char ActivityByte::forMemberForm(bool active, const bool bands[4], const bool bandsUsed[4],
                                          bool administrator)
{
    unsigned char a = 0;
    if (active)
        a |= Active;
    if (bands[0])
        a |= 0x02;
    for (int band = 1; band < 4; ++band) {
        if (bands[band] && bandsUsed[band])
            a |= (0x02 << band);
    }
    if (administrator)
        a |= Administrator;
    return a;
}
