#ifndef DEVICECLOCKSTAMP_H
#define DEVICECLOCKSTAMP_H

// The moment the device clock was last set from the computer's, in the
// settings file: the program sets it again once that is more than 8 hours
// old. Every setting of the device clock notes it, the automatic one and
// those made by hand from the windows, so that a clock just set by hand is
// not set again at the next start and one set long ago is.
class DeviceClockStamp
{
public:
    static constexpr const char *Key = "Monitor/clockSet";
    // Notes the computer's clock now (UTC, ISO text) as the last setting.
    static void noteNow();
};

#endif // DEVICECLOCKSTAMP_H
