#ifndef MEMBERRULES_H
#define MEMBERRULES_H

#include "store/activitybyte.h"

#include <QDate>
#include <QtGlobal>

// The rules that decide what the device must hold for a member: whether a
// subscription has run out, whether the expiry message is due, and whether a
// member record goes out active. The main window's member check, the full
// send, the member window and the administrators window all ask here, and
// all read "today" from the program's one clock, so that they never disagree
// about a member on the day it expires.
class MemberRules
{
public:
    // Message index of "Abbonamento in scadenza".
    static constexpr int ExpiryMessage = 3;
    // Entries left at which a subscription by entries shows the expiry
    // message (the passage accounting sets it at this count).
    static constexpr int FewEntries = 2;

    // Activity byte bits (the byte itself is built by ActivityByte).
    static constexpr uchar Active = ActivityByte::Active;
    static constexpr uchar Administrator = ActivityByte::Administrator;

    // The day every rule compares with (the program's clock).
    static QDate today();

    // A subscription that expires on `expiry` has run out: the day itself
    // still counts as valid.
    static bool expired(const QDate &expiry, const QDate &today);
    // Fewer than `days` days are left, or the subscription has run out.
    static bool closeToExpiry(const QDate &expiry, int days, const QDate &today);

    // The expiry options of the settings file.
    struct Options
    {
        bool autoExpiry = false;     // "Message/AutoExp"
        bool expiryMessage = false;  // "Message/ExpUsed"
        int days = 15;               // "Message/ExpDays"
    };
    static Options readOptions();
    // "Message/ExpDays", held to what makes sense (never negative, at most
    // ten years) so that a hand-edited file cannot overflow a date sum.
    static constexpr int MaxLeadDays = 3650;
    static int leadDays();

    // What the device must hold for a stored member (its activity byte and
    // message as the member lists give them) after the expiry rules: an
    // expired member is sent inactive when so configured; an active member
    // close to expiry gets the expiry message, except administrators and
    // subscriptions by entries (their message follows the entries left).
    struct DeviceRecord
    {
        uchar activity = 0;
        uchar message = 0;
        bool deactivated = false;
        bool warned = false;
    };
    static DeviceRecord onDevice(uchar activity, uchar message, int type, const QDate &expiry,
                                 const Options &options, const QDate &today);

    // Activity and message of a member as its subscription stands now: a
    // member whose subscription has run out (date passed for a subscription
    // by date or daily, no entry left for one by entries) cannot be active;
    // the expiry message is given when the end is near and taken back when
    // the subscription has been renewed or topped up.
    struct Standing
    {
        bool active = false;
        int message = 0;
    };
    static Standing fromSubscription(int type, const QDate &expiry, int tokens, bool active, int message,
                                     int days, const QDate &today);
};

#endif // MEMBERRULES_H
