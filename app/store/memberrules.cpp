/*
 * Applies the expiry rules to dates handed in by the caller and to the options of the settings
 * file. readOptions reads the three expiry settings and clamps the lead days to 0..MaxLeadDays.
 * onDevice and fromSubscription then combine expired and closeToExpiry with a member's activity
 * and message. The callers pass "today" in, normally from today(), so one date serves every member
 * of a pass.
 */
#include "store/memberrules.h"

#include "base/appclock.h"
#include "base/settingsfile.h"
#include "store/subscription.h"

#include <QSettings>

QDate MemberRules::today()
{
    return AppClock::today();
}

bool MemberRules::expired(const QDate &expiry, const QDate &today)
{
    return expiry < today;
}

bool MemberRules::closeToExpiry(const QDate &expiry, int days, const QDate &today)
{
    // The lead is clamped again here, so addDays cannot overflow. With days 15, the test is
    // expiry-15 < today, so the result turns true fourteen days before the expiry day and stays
    // true after it.
    return expiry.addDays(-qBound(0, days, MaxLeadDays)) < today;
}

MemberRules::Options MemberRules::readOptions()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    Options o;
    o.autoExpiry = s.value(QStringLiteral("Message/AutoExp"), QStringLiteral("0")).toInt() != 0;
    o.expiryMessage = s.value(QStringLiteral("Message/ExpUsed"), QStringLiteral("0")).toInt() != 0;
    o.days = qBound(0, s.value(QStringLiteral("Message/ExpDays"), QStringLiteral("15")).toInt(), MaxLeadDays);
    return o;
}

int MemberRules::leadDays()
{
    return readOptions().days;
}

MemberRules::DeviceRecord MemberRules::onDevice(uchar activity, uchar message, int type, const QDate &expiry,
                                                const Options &options, const QDate &today)
{
    DeviceRecord r;
    r.activity = activity;
    r.message = message;
    const bool administrator = activity & Administrator;
    // Only a member that is active, not an administrator, and strictly past its expiry day is
    // switched off. This happens only when autoExpiry is set.
    if (options.autoExpiry && (activity & Active) && !administrator && expired(expiry, today)) {
        r.activity = uchar(activity & ~Active);
        r.deactivated = true;
    }
    // a member deactivated above is not also given the message
    if (options.expiryMessage && (r.activity & Active) && !administrator && message != ExpiryMessage
        && type != Subscription::ByEntries && closeToExpiry(expiry, options.days, today)) {
        // A member already showing the expiry message keeps it without setting warned, so warned
        // reports only a change of message.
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
    // A subscription by entries ignores the date: no entry left means inactive, and an inactive
    // member keeps its message unchanged.
    if (type == Subscription::ByEntries) {
        if (tokens <= 0)
            s.active = false;
        if (!s.active)
            return s;
        // With FewEntries 2: 3 entries and message 3 clear the message; 2 or fewer set it; 3
        // entries with another message keep that message.
        if (tokens > FewEntries && message == ExpiryMessage)
            s.message = 0;
        else if (tokens <= FewEntries)
            s.message = ExpiryMessage;
        return s;
    }
    // Any other subscription type keeps the activity and message it was given.
    if (type != Subscription::ByExpiry && type != Subscription::Daily)
        return s;
    if (expired(expiry, today))
        s.active = false;
    if (!s.active)
        return s;
    const QDate warnFrom = expiry.addDays(-qBound(0, days, MaxLeadDays));
    // Before warnFrom a leftover expiry message is taken back. From warnFrom on, only a
    // subscription by expiry gets it, and only once closeToExpiry holds. On the day equal to
    // warnFrom that test is still false, so nothing changes that day.
    if (today < warnFrom) {
        if (message == ExpiryMessage)
            s.message = 0;
    } else if (type == Subscription::ByExpiry && closeToExpiry(expiry, days, today)) {
        s.message = ExpiryMessage;
    }
    return s;
}
