/*
 * Works out a member's activity byte and device message from expiry options stored in the settings
 * file and from subscription state. readOptions feeds onDevice, which adjusts a record about to be
 * sent; fromSubscription derives standing from type, expiry and remaining entries. Every date rule
 * takes today as a parameter, so callers may pass today() or a fixed date.
 */
#include "memberrules.h"

#include "appclock.h"
#include "settingsfile.h"
#include "subscription.h"

#include <QSettings>

QDate MemberRules::today()
{
    return AppClock::today();
}

bool MemberRules::expired(const QDate &expiry, const QDate &today)
{
    return expiry < today;
}

// With days 15 and expiry on 20 March, this is true from 6 March on, because 5 March must fall
// before today.
bool MemberRules::closeToExpiry(const QDate &expiry, int days, const QDate &today)
{
    // the days come from the settings file: a damaged value must not
    // overflow the negation
    return expiry.addDays(-qint64(days)) < today;
}

uchar MemberRules::activityByte(bool active, const bool bands[4], bool administrator)
{
    // The four bands fill bits 1 to 4: band 0 gives 0x02 and band 3 gives 0x10.
    uchar a = active ? Active : 0;
    for (int i = 0; i < 4; ++i) {
        if (bands[i])
            a |= uchar(0x02 << i);
    }
    if (administrator)
        a |= Administrator;
    return a;
}

MemberRules::Options MemberRules::readOptions()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    Options o;
    o.autoExpiry = s.value(QStringLiteral("Message/AutoExp"), QStringLiteral("0")).toInt() != 0;
    o.expiryMessage = s.value(QStringLiteral("Message/ExpUsed"), QStringLiteral("0")).toInt() != 0;
    o.days = s.value(QStringLiteral("Message/ExpDays"), QStringLiteral("15")).toInt();
    return o;
}

MemberRules::DeviceRecord MemberRules::onDevice(uchar activity, uchar message, int type, const QDate &expiry,
                                                const Options &options, const QDate &today)
{
    DeviceRecord r;
    r.activity = activity;
    r.message = message;
    const bool administrator = activity & Administrator;
    // Automatic expiry clears only the Active bit, and never for administrators or for members
    // already inactive.
    if (options.autoExpiry && (activity & Active) && !administrator && expired(expiry, today)) {
        r.activity = uchar(activity & ~Active);
        r.deactivated = true;
    }
    // a member deactivated above is not also given the message
    if (options.expiryMessage && (r.activity & Active) && !administrator && message != ExpiryMessage
        && type != Subscription::ByEntries && closeToExpiry(expiry, options.days, today)) {
        r.message = uchar(ExpiryMessage);
        r.warned = true;
    }
    return r;
}

MemberRules::Standing MemberRules::fromSubscription(int type, const QDate &expiry, int tokens, bool active,
                                                    int message, int days, const QDate &today)
{
    Standing s;
    s.active = active;
    s.message = message;
    // With zero or fewer tokens the member becomes inactive and the message stays as given;
    // otherwise FewEntries or fewer sets the expiry message and more entries clear it.
    if (type == Subscription::ByEntries) {
        if (tokens <= 0)
            s.active = false;
        if (!s.active)
            return s;
        if (tokens > FewEntries && message == ExpiryMessage)
            s.message = 0;
        else if (tokens <= FewEntries)
            s.message = ExpiryMessage;
        return s;
    }
    // Any other subscription type returns the input unchanged.
    if (type != Subscription::ByExpiry && type != Subscription::Daily)
        return s;
    if (expired(expiry, today))
        s.active = false;
    if (!s.active)
        return s;
    const QDate warnFrom = expiry.addDays(-qint64(days));
    // Before warnFrom a stale expiry message is cleared; after it only by-expiry subscriptions get
    // the message; on warnFrom itself, or for daily ones, the message stays as given.
    if (today < warnFrom) {
        if (message == ExpiryMessage)
            s.message = 0;
    } else if (type == Subscription::ByExpiry && closeToExpiry(expiry, days, today)) {
        s.message = ExpiryMessage;
    }
    return s;
}
