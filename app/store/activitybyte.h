#ifndef ACTIVITYBYTE_H
#define ACTIVITYBYTE_H

// The activity byte the device keeps for each member: bit 0 active, bits 1
// to 4 the weekly time bands 1 to 4, bit 5 administrator, bits 6 and 7 zero.
// The three places that build one follow three rules, all here.
class ActivityByte
{
public:
    static constexpr unsigned char Active = 0x01;
    static constexpr unsigned char Administrator = 0x20;
    // An administrator as its window sends it: all four bands and bit 5,
    // bit 0 while it is active.
    static constexpr unsigned char AdministratorActive = 0x3F;
    static constexpr unsigned char AdministratorDisabled = 0x3E;

    // The stored member's byte (member lists, entries): a band bit only
    // while that band is in use.
    static unsigned char forMember(bool active, const bool bands[4], const bool bandsUsed[4], bool administrator);
    // The byte of a record sent from the member form: band 1 counts whether
    // or not it is in use, bands 2 to 4 only while in use; the administrator
    // bit only for a forced-active send of an administrator's row.
    static unsigned char forMemberForm(bool active, const bool bands[4], const bool bandsUsed[4],
                                       bool administrator);
    static unsigned char forAdministrator(bool active)
    {
        return active ? AdministratorActive : AdministratorDisabled;
    }
};

#endif // ACTIVITYBYTE_H
