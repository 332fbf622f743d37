// The member rules every window shares: expiry on and around the day
// itself, the expiry message, the activity byte and the standing of a
// member restored or saved.
#include <QtTest>

#include "base/appclock.h"
#include "store/memberrules.h"

// Checks the member rules shared by the windows against one fixed day, so every row's date is just
// a count of days from it. Each data-driven slot passes its row to the static calls of MemberRules
// or ActivityByte and compares what comes back: expiry, the device record with its activity and
// message bytes, the activity byte built from bands, and the standing of a member from its
// subscription. The one slot that swaps the program's clock through AppClock puts the source back
// before it compares, so the slots that follow read the normal clock.
class TestMemberRules : public QObject
{
    Q_OBJECT

private slots:
    void expiryComesTheDayAfter_data()
    {
        QTest::addColumn<int>("daysFromToday");
        QTest::addColumn<bool>("expired");
        QTest::newRow("yesterday") << -1 << true;
        // Expiry on today itself is still valid; only a date already past counts as expired.
        QTest::newRow("today") << 0 << false;
        QTest::newRow("tomorrow") << 1 << false;
    }
    void expiryComesTheDayAfter()
    {
        QFETCH(int, daysFromToday);
        QFETCH(bool, expired);
        const QDate today(2026, 3, 10);
        QCOMPARE(MemberRules::expired(today.addDays(daysFromToday), today), expired);

        // the member check and the full send deactivate on the same rule
        MemberRules::Options o;
        o.autoExpiry = true;
        // Here an expired member goes from 0x03 to 0x02: only bit 0, the active bit, is cleared,
        // and the band bit stays.
        const MemberRules::DeviceRecord r = MemberRules::onDevice(0x03, 0, 0, today.addDays(daysFromToday), o, today);
        QCOMPARE(r.deactivated, expired);
        QCOMPARE(int(r.activity), expired ? 0x02 : 0x03);
    }

    void rulesReadTheProgramsClock()
    {
        const QDateTime moment(QDate(2031, 1, 2), QTime(23, 59, 59));
        AppClock::setSource([moment] { return moment; });
        const QDate today = MemberRules::today();
        // Clearing the source before the compare matters: a failing QCOMPARE returns from the slot
        // and would otherwise leave the fixed moment in place for later tests.
        AppClock::setSource({});
        QCOMPARE(today, QDate(2031, 1, 2));
    }

    void deviceRecord_data()
    {
        QTest::addColumn<int>("activity");
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<bool>("autoExpiry");
        QTest::addColumn<bool>("expiryMessage");
        QTest::addColumn<int>("newActivity");
        QTest::addColumn<int>("newMessage");
        // expiry message with 15 days of warning
        QTest::newRow("14 days left: message") << 0x01 << 0 << 0 << 14 << false << true << 0x01 << 3;
        // With o.days at 15 the warning is strict: 14 days left gives message 3, 15 days gives
        // none.
        QTest::newRow("15 days left: none") << 0x01 << 0 << 0 << 15 << false << true << 0x01 << 0;
        // 0x21 carries the administrator bit 0x20, and such a member gets no expiry message even
        // three days before expiry.
        QTest::newRow("administrator: none") << 0x21 << 0 << 0 << 3 << true << true << 0x21 << 0;
        QTest::newRow("inactive: none") << 0x00 << 0 << 0 << 3 << false << true << 0x00 << 0;
        QTest::newRow("by entries: none") << 0x01 << 0 << 1 << 3 << false << true << 0x01 << 0;
        // The message is already 3, so newMessage equals message and warned is expected to be
        // false.
        QTest::newRow("already shown") << 0x01 << 3 << 0 << 3 << false << true << 0x01 << 3;
        QTest::newRow("options off") << 0x01 << 0 << 0 << -5 << false << false << 0x01 << 0;
        // deactivated members do not also get the message
        QTest::newRow("expired: inactive only") << 0x13 << 0 << 0 << -1 << true << true << 0x12 << 0;
        // Expiring today is not expired, so 0x13 keeps its active bit and gets only the message.
        QTest::newRow("expires today: message only") << 0x13 << 0 << 0 << 0 << true << true << 0x13 << 3;
    }
    void deviceRecord()
    {
        QFETCH(int, activity);
        QFETCH(int, message);
        QFETCH(int, type);
        QFETCH(int, daysLeft);
        QFETCH(bool, autoExpiry);
        QFETCH(bool, expiryMessage);
        QFETCH(int, newActivity);
        QFETCH(int, newMessage);
        const QDate today(2026, 3, 10);
        MemberRules::Options o;
        o.autoExpiry = autoExpiry;
        o.expiryMessage = expiryMessage;
        o.days = 15;
        const MemberRules::DeviceRecord r =
            MemberRules::onDevice(uchar(activity), uchar(message), type, today.addDays(daysLeft), o, today);
        QCOMPARE(int(r.activity), newActivity);
        QCOMPARE(int(r.message), newMessage);
        // Both flags are checked as 'this byte changed': for 0x13 to 0x12, deactivated is true and
        // warned false.
        QCOMPARE(r.deactivated, newActivity != activity);
        QCOMPARE(r.warned, newMessage != message);
    }

    // The warning days come from the settings file: a damaged value gives
    // an answer, never an overflow.
    void absurdWarningDays_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("message");
        // Written as a subtraction because the literal 2147483648 does not fit in an int.
        QTest::newRow("lowest int") << int(-2147483647 - 1) << 0;
        QTest::newRow("highest int") << 2147483647 << 3;
        QTest::newRow("negative") << -30 << 0;
    }
    void absurdWarningDays()
    {
        QFETCH(int, days);
        QFETCH(int, message);
        const QDate today(2026, 3, 10);
        const QDate expiry = today.addDays(10);
        // The same expectation is checked through closeToExpiry, onDevice and fromSubscription, so
        // all three must agree for days at either end of the int range.
        QCOMPARE(MemberRules::closeToExpiry(expiry, days, today), message == 3);
        MemberRules::Options o;
        o.expiryMessage = true;
        o.days = days;
        QCOMPARE(int(MemberRules::onDevice(0x01, 0, 0, expiry, o, today).message), message);
        QCOMPARE(MemberRules::fromSubscription(0, expiry, 0, true, 0, days, today).message, message);
    }

    void activityByte_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("bands");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<int>("byte");
        // Expected bytes put the active flag at bit 0, bands 1 to 4 at bits 1 to 4 and the
        // administrator at bit 5: 0x1 gives 0x01 | 0x02 = 0x03.
        QTest::newRow("active, band 1") << true << 0x1 << false << 0x03;
        // Bands 0xA (bits 1 and 3) move up one place to 0x14, with bit 0 clear because the member
        // is inactive.
        QTest::newRow("inactive, bands 2 and 4") << false << 0xA << false << 0x14;
        QTest::newRow("administrator") << true << 0xF << true << 0x3F;
        QTest::newRow("administrator disabled") << false << 0xF << true << 0x3E;
    }
    void activityByte()
    {
        QFETCH(bool, active);
        QFETCH(int, bands);
        QFETCH(bool, admin);
        QFETCH(int, byte);
        // Unpacks the row's band mask into the four flags, bit 0 for band 1.
        const bool b[4] = {bool(bands & 1), bool(bands & 2), bool(bands & 4), bool(bands & 8)};
        const bool allInUse[4] = {true, true, true, true};
        QCOMPARE(int(ActivityByte::forMember(active, b, allInUse, admin)), byte);
    }

    void standing_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("message");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("newMessage");
        QTest::newRow("by date, renewed") << 0 << 60 << 0 << 3 << true << 0;
        QTest::newRow("by date, 10 days left") << 0 << 10 << 0 << 0 << true << 3;
        QTest::newRow("by date, exactly 15 days") << 0 << 15 << 0 << 3 << true << 3;
        QTest::newRow("by date, expires today") << 0 << 0 << 0 << 0 << true << 3;
        QTest::newRow("by date, expired") << 0 << -1 << 0 << 0 << false << 0;
        // A daily member gets no expiry message even on its last day.
        QTest::newRow("daily, today") << 2 << 0 << 0 << 0 << true << 0;
        QTest::newRow("daily, expired") << 2 << -1 << 0 << 0 << false << 0;
        // For a subscription by entries the date is 100 days past yet the member stays active:
        // only the tokens count, and a top-up clears message 3.
        QTest::newRow("entries topped up") << 1 << -100 << 10 << 3 << true << 0;
        QTest::newRow("entries: two left") << 1 << 60 << 2 << 0 << true << 3;
        QTest::newRow("entries: none left") << 1 << 60 << 0 << 0 << false << 0;
    }
    void standing()
    {
        QFETCH(int, type);
        QFETCH(int, daysLeft);
        QFETCH(int, tokens);
        QFETCH(int, message);
        QFETCH(bool, active);
        QFETCH(int, newMessage);
        const QDate today(2026, 3, 10);
        const MemberRules::Standing s =
            MemberRules::fromSubscription(type, today.addDays(daysLeft), tokens, true, message, 15, today);
        QCOMPARE(s.active, active);
        QCOMPARE(s.message, newMessage);
        // an inactive member keeps its message and stays inactive
        const MemberRules::Standing off =
            MemberRules::fromSubscription(type, today.addDays(daysLeft), tokens, false, message, 15, today);
        // A member passed in as inactive stays inactive and keeps its message whatever its
        // subscription says.
        QVERIFY(!off.active);
        QCOMPARE(off.message, message);
    }
};

// Runs the slots without a widget application, since none of them opens a window.
QTEST_GUILESS_MAIN(TestMemberRules)
#include "tst_memberrules.moc"
