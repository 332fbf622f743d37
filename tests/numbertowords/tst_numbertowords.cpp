/*
 * Pins the output of four text converters with QtTest's data-driven tests: an English
 * cardinal-number speller, Ukrainian and Russian money-amount spellers that take an integer
 * currency code, and a dispatcher that picks one of them by a language code. Each *_data slot
 * declares typed columns and adds named rows of input and expected text. QtTest then runs the
 * matching slot once per row, and that slot fetches the row and compares the converter's result
 * with QCOMPARE. Rows that expect an empty string pin the inputs a converter refuses.
 */
#include <QtTest>

#include "numbertowords.h"

#include <limits>

class TestNumberToWords : public QObject
{
    Q_OBJECT
private slots:
    void english_data();
    void english();
    void ukrainian_data();
    void ukrainian();
    void russian_data();
    void russian();
    void byLanguage_data();
    void byLanguage();
};

void TestNumberToWords::english_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("words");

    // Non-finite inputs come from numeric_limits, so the NaN and infinity rows need no
    // platform-specific literals.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    QTest::newRow("0") << 0.0 << "zero";
    QTest::newRow("20") << 20.0 << "twenty";
    QTest::newRow("21") << 21.0 << "twenty-one";
    QTest::newRow("40") << 40.0 << "forty";
    // A fractional part is not always refused: 99.9 still reads as ninety-nine, while the 5.5 and
    // 20.5 rows further down expect an empty result.
    QTest::newRow("99.9 drops the fraction") << 99.9 << "ninety-nine";
    QTest::newRow("105") << 105.0 << "one hundred five";
    QTest::newRow("1234") << 1234.0 << "one thousand two hundred thirty-four";
    QTest::newRow("100000") << 100000.0 << "one hundred thousand";
    QTest::newRow("1000000") << 1000000.0 << "one million";
    QTest::newRow("1000005") << 1000005.0 << "one million five";
    // 2^31 - 1 and 2^31 straddle the largest signed 32-bit value, so this pair pins the reading on
    // both sides of the int limit.
    QTest::newRow("2^31-1") << 2147483647.0
        << "two billion one hundred forty-seven million four hundred eighty-three thousand "
           "six hundred forty-seven";
    QTest::newRow("2^31") << 2147483648.0
        << "two billion one hundred forty-seven million four hundred eighty-three thousand "
           "six hundred forty-eight";
    QTest::newRow("5e9") << 5e9 << "five billion";
    // Billion is the largest scale word in the expected text, so 10^12 reads as a count of
    // thousands of billions.
    QTest::newRow("1e12") << 1e12 << "one thousand billion";
    QTest::newRow("5.5 fraction") << 5.5 << "";
    QTest::newRow("20.5 fraction") << 20.5 << "";
    QTest::newRow("-3") << -3.0 << "";
    QTest::newRow("-250") << -250.0 << "";
    QTest::newRow("NaN") << nan << "";
    QTest::newRow("+inf") << inf << "";
    QTest::newRow("-inf") << -inf << "";
    // 1e19 lies above the largest signed 64-bit integer, about 9.2e18, and is expected to give an
    // empty result.
    QTest::newRow("beyond 64 bits") << 1e19 << "";
}

void TestNumberToWords::english()
{
    QFETCH(double, number);
    QFETCH(QString, words);
    QCOMPARE(englishNumberToWords(number), words);
}

void TestNumberToWords::ukrainian_data()
{
    QTest::addColumn<double>("amount");
    // Currency codes in these rows: 1 spells hryvnias, and 0 leaves the currency out, giving the
    // "whole, cents " form with a comma and a trailing space. The Russian rows also use 2 for
    // roubles.
    QTest::addColumn<int>("currency");
    QTest::addColumn<QString>("words");

    // Kopecks always print as two digits, so 0.05 gives "05" and a whole amount gives "00".
    QTest::newRow("12.34") << 12.34 << 1 << QString::fromUtf8("дванадцять гривень 34 копійки");
    QTest::newRow("0.05") << 0.05 << 1 << QString::fromUtf8("ноль гривень 05 копійок");
    QTest::newRow("1001") << 1001.0 << 1
        << QString::fromUtf8("одна тисяча одна гривня 00 копійок");
    QTest::newRow("2") << 2.0 << 1 << QString::fromUtf8("дві гривні 00 копійок");
    QTest::newRow("121.21") << 121.21 << 1
        << QString::fromUtf8("сто двадцять одна гривня 21 копійка");
    QTest::newRow("3000") << 3000.0 << 1 << QString::fromUtf8("три тисячі гривень 00 копійок");
    // 0.29 has no exact binary form and its double sits slightly below it, so truncating 0.29 *
    // 100 would give 28. The row pins 29, which needs rounding to the nearest cent.
    QTest::newRow("0.29 float noise") << 0.29 << 1
        << QString::fromUtf8("ноль гривень 29 копійок");
    // Thousandths round half up: 1.155 gives 16 kopecks. 5.996 gives 600 hundredths, which carry
    // into six whole hryvnias and 00 kopecks.
    QTest::newRow("thousandths round half up") << 1.155 << 1
        << QString::fromUtf8("одна гривня 16 копійок");
    QTest::newRow("rounding carries into the whole part") << 5.996 << 1
        << QString::fromUtf8("шість гривень 00 копійок");
    QTest::newRow("empty thousands group is dropped") << 1000005.0 << 1
        << QString::fromUtf8("один мілльон п'ять гривень 00 копійок");
    // 999999999999.99 is the largest amount expected in words; 1e12 and beyond give a null
    // QString, as do NaN and infinity.
    QTest::newRow("largest amount") << 999999999999.99 << 1
        << QString::fromUtf8("дев'ятсот дев'яносто дев'ять мільярдів "
                             "дев'ятсот дев'яносто дев'ять мільонів "
                             "дев'ятсот дев'яносто дев'ять тисяч "
                             "дев'ятсот дев'яносто дев'ять гривень 99 копійок");
    QTest::newRow("negative") << -12.34 << 1
        << QString::fromUtf8("Мінус дванадцять гривень 34 копійки");
    QTest::newRow("no currency") << 12.34 << 0 << QString::fromUtf8("дванадцять, 34 ");
    QTest::newRow("no currency, zero whole part") << 0.05 << 0 << QString::fromUtf8("ноль, 05 ");
    QTest::newRow("too large") << 1e12 << 1 << QString();
    QTest::newRow("too large negative") << -1e15 << 1 << QString();
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 1 << QString();
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << 1 << QString();
}

void TestNumberToWords::ukrainian()
{
    QFETCH(double, amount);
    QFETCH(int, currency);
    QFETCH(QString, words);
    QCOMPARE(ukrainianAmountToWords(amount, currency), words);
}

void TestNumberToWords::russian_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<int>("currency");
    QTest::addColumn<QString>("words");

    // The Russian form puts a comma after the currency word and ends with a space. It keeps the
    // cents word even when no currency is given.
    QTest::newRow("12.34 roubles") << 12.34 << 2
        << QString::fromUtf8("двенадцать рублей, 34 копейки ");
    QTest::newRow("0 roubles") << 0.0 << 2 << QString::fromUtf8("ноль рублей, 00 копеек ");
    QTest::newRow("1 rouble is masculine") << 1.0 << 2
        << QString::fromUtf8("один рубль, 00 копеек ");
    QTest::newRow("22 roubles") << 22.0 << 2
        << QString::fromUtf8("двадцать два рубля, 00 копеек ");
    QTest::newRow("1 hryvnia is feminine") << 1.0 << 1
        << QString::fromUtf8("одна гривна, 00 копеек ");
    QTest::newRow("2 hryvnias") << 2.0 << 1 << QString::fromUtf8("две гривны, 00 копеек ");
    QTest::newRow("2001 roubles") << 2001.0 << 2
        << QString::fromUtf8("две тысячи один рубль, 00 копеек ");
    QTest::newRow("2 million hryvnias") << 2000000.0 << 1
        << QString::fromUtf8("два милиона гривен, 00 копеек ");
    QTest::newRow("1 billion") << 1e9 << 2 << QString::fromUtf8("один миллиард рублей, 00 копеек ");
    QTest::newRow("no currency") << 12.34 << 0
        << QString::fromUtf8("двенадцать, 34 копейки ");
    QTest::newRow("no currency, zero whole part") << 0.05 << 0
        << QString::fromUtf8("ноль, 05 копеек ");
    QTest::newRow("negative") << -5.01 << 2
        << QString::fromUtf8("Минус пять рублей, 01 копейка ");
    QTest::newRow("negative without currency") << -12.34 << 0
        << QString::fromUtf8("Минус двенадцать, 34 копейки ");
    // Unlike the Ukrainian converter, the Russian one answers an amount of 1e12 or more, of either
    // sign, with a fixed phrase; only NaN gives an empty result.
    QTest::newRow("too much") << 1e12 << 2 << QString::fromUtf8("Очень много денег ...");
    QTest::newRow("too much negative") << -1e12 << 2 << QString::fromUtf8("Очень много денег ...");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 2 << QString();
}

void TestNumberToWords::russian()
{
    QFETCH(double, amount);
    QFETCH(int, currency);
    QFETCH(QString, words);
    QCOMPARE(russianAmountToWords(amount, currency), words);
}

void TestNumberToWords::byLanguage_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("words");

    // Only the exact upper-case codes UKR and RUS pick those converters, and the expected text
    // shows hryvnias and roubles for them. Any other code, in lower case or empty, falls back to
    // English.
    QTest::newRow("UKR") << 12.34 << "UKR" << QString::fromUtf8("дванадцять гривень 34 копійки");
    QTest::newRow("RUS") << 12.34 << "RUS" << QString::fromUtf8("двенадцать рублей, 34 копейки ");
    QTest::newRow("ENG") << 21.0 << "ENG" << "twenty-one";
    QTest::newRow("ukr in lower case is English") << 21.0 << "ukr" << "twenty-one";
    QTest::newRow("rus in lower case is English") << 105.0 << "rus" << "one hundred five";
    QTest::newRow("empty code is English") << 0.0 << "" << "zero";
}

void TestNumberToWords::byLanguage()
{
    QFETCH(double, value);
    QFETCH(QString, language);
    QFETCH(QString, words);
    QCOMPARE(numberToWordsByLanguage(value, language), words);
}

// QTEST_APPLESS_MAIN builds no application object, which suffices because every slot calls plain
// functions and opens no window.
QTEST_APPLESS_MAIN(TestNumberToWords)
#include "tst_numbertowords.moc"
