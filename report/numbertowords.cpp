/*
 * Turns numbers into words in three languages. English words come from a recursive split of a
 * whole number around the largest power word that fits into it. Ukrainian and Russian money
 * amounts are first rounded to whole kopecks; spellAmount then walks the whole part in groups of
 * three digits from the currency group up to the billions, prepending each group's words and the
 * grammatical form chosen by groupForm in front of the two kopeck digits and their word. The
 * vocabularies supply every word, so spellAmount itself holds no language.
 */
#include "numbertowords.h"

#include <QMap>
#include <QStringList>

#include <cmath>

namespace {

// ---------------------------------------------------------------- English

const QMap<int, QString> &englishWords()
{
    // Covers 0 to 20 and the round tens; englishWholeNumber builds 21 to 99 from a ten and a unit
    // word.
    static const QMap<int, QString> words = {
        {0, "zero"},      {1, "one"},        {2, "two"},       {3, "three"},
        {4, "four"},      {5, "five"},       {6, "six"},       {7, "seven"},
        {8, "eight"},     {9, "nine"},       {10, "ten"},      {11, "eleven"},
        {12, "twelve"},   {13, "thirteen"},  {14, "fourteen"}, {15, "fifteen"},
        {16, "sixteen"},  {17, "seventeen"}, {18, "eighteen"}, {19, "nineteen"},
        {20, "twenty"},   {30, "thirty"},    {40, "forty"},    {50, "fifty"},
        {60, "sixty"},    {70, "seventy"},   {80, "eighty"},   {90, "ninety"}};
    return words;
}

// Decimal exponent -> word, ascending.
const QMap<int, QString> &englishPowers()
{
    // QMap keeps its keys sorted, so englishWholeNumber meets them in ascending order and can stop
    // at the first that is too large.
    static const QMap<int, QString> powers = {
        {2, "hundred"}, {3, "thousand"}, {6, "million"}, {9, "billion"}};
    return powers;
}

qint64 powerOfTen(int exponent)
{
    // Exponents here are at most 9, well inside the qint64 range.
    qint64 p = 1;
    for (int i = 0; i < exponent; ++i)
        p *= 10;
    return p;
}

QString englishWholeNumber(qint64 n)
{
    const QMap<int, QString> &words = englishWords();
    // Values below 21 come straight from the table; the recursion reaches this for parts such as
    // the 12 in 1234.
    if (n < 21)
        return words.value(int(n));
    if (n < 100) {
        // 45 gives "forty" then "-five"; a zero unit adds nothing, so 40 is just "forty".
        QString text = words.value(int(n / 10 * 10));
        const int units = int(n % 10);
        if (units >= 1)
            text += "-" + words.value(units);
        return text;
    }

    // The largest power that still leaves a non-zero leading part.
    qint64 leading = 0;
    qint64 power = 1;
    QString powerWord;
    const QMap<int, QString> &powers = englishPowers();
    // Trace for 1234: 100 gives 12, 1000 gives 1, and 10^6 gives 0 and stops, so the leading part
    // is 1 with "thousand" and the rest 234 becomes "two hundred thirty-four". Beyond the billions
    // the leading part can exceed 999: 2·10^12 reads "two thousand billion".
    for (auto it = powers.constBegin(); it != powers.constEnd(); ++it) {
        const qint64 p = powerOfTen(it.key());
        const qint64 q = n / p;
        if (q == 0)
            break;
        leading = q;
        power = p;
        powerWord = it.value();
    }
    QString text = englishWholeNumber(leading) + " " + powerWord;
    const qint64 rest = n % power;
    // A zero rest adds nothing, so 5000 is "five thousand".
    if (rest > 0)
        text += " " + englishWholeNumber(rest);
    return text;
}

// 2^63: the first value whose whole part no longer fits a signed 64-bit integer.
constexpr double EnglishLimit = 9223372036854775808.0;

// ------------------------------------------------------ Currency amounts

// Largest amount that has words: there are none beyond the billions.
constexpr double AmountLimit = 999999999999.99;

// Indexes AmountVocabulary::forms and counts the three-digit groups in spellAmount, lowest first.
enum FormGroup { Kopecks = 0, Currency = 1, Thousands = 2, Millions = 3, Billions = 4 };

struct AmountVocabulary
{
    QStringList currencyUnits;  // units of the currency group
    QStringList thousandUnits;  // units of the thousands group
    QStringList highUnits;      // units of the millions and billions groups
    QStringList teens;          // 10 ... 19
    QStringList tens;           // index 0 ... 9, 0 and 1 empty
    QStringList hundreds;       // index 0 ... 9, 0 empty
    QString zero;
    QStringList forms[5];       // three forms each: 1; 2 to 4; 0, 5 to 9 and 10 to 19
};

// Each literal is decoded as UTF-8 so the Cyrillic words come out as written.
QStringList utf8List(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

AmountVocabulary ukrainianVocabulary(int currency)
{
    AmountVocabulary v;
    // Index 0 is empty so a group ending in zero adds no unit word.
    const QStringList masculine = utf8List({"", "один ", "два ", "три ", "чотири ", "п'ять ",
                                            "шість ", "сім ", "вісім ", "дев'ять "});
    QStringList feminine = masculine;
    feminine[1] = QString::fromUtf8("одна ");
    feminine[2] = QString::fromUtf8("дві ");
    v.currencyUnits = feminine;  // гривня
    v.thousandUnits = feminine;  // тисяча
    v.highUnits = masculine;     // мільйон, мільярд
    v.teens = utf8List({"десять ", "одинадцять ", "дванадцять ", "тринадцять ", "чотирнадцять ",
                        "п'ятнадцять ", "шістнадцять ", "сімнадцять ", "вісімнадцять ",
                        "дев'ятнадцять "});
    v.tens = utf8List({"", "", "двадцять ", "тридцять ", "сорок ", "п'ятдесят ", "шістдесят ",
                       "сімдесят ", "вісімдесят ", "дев'яносто "});
    v.hundreds = utf8List({"", "сто ", "двісті ", "триста ", "чотириста ", "п'ятсот ",
                           "шістсот ", "сімсот ", "вісімсот ", "дев'ятсот "});
    v.zero = QString::fromUtf8("ноль ");
    // With currency 0 every currency form is ", " and the kopeck word is empty, so a comma
    // separates the whole part from the two kopeck digits.
    if (currency != 0) {
        v.forms[Kopecks] = utf8List({"копійка", "копійки", "копійок"});
        v.forms[Currency] = utf8List({"гривня ", "гривні ", "гривень "});
    } else {
        v.forms[Kopecks] = QStringList({"", "", ""});
        v.forms[Currency] = QStringList({", ", ", ", ", "});
    }
    v.forms[Thousands] = utf8List({"тисяча ", "тисячі ", "тисяч "});
    v.forms[Millions] = utf8List({"мілльон ", "мильони ", "мільонів "});
    v.forms[Billions] = utf8List({"мілліард ", "мільярди ", "мільярдів "});
    return v;
}

AmountVocabulary russianVocabulary(int currency)
{
    AmountVocabulary v;
    const QStringList masculine = utf8List({"", "один ", "два ", "три ", "четыре ", "пять ",
                                            "шесть ", "семь ", "восемь ", "девять "});
    QStringList feminine = masculine;
    feminine[1] = QString::fromUtf8("одна ");
    feminine[2] = QString::fromUtf8("две ");

    // One and two of the currency group agree with the currency word:
    // гривна is feminine, рубль masculine.
    QStringList currencyUnits = masculine;
    // Codes other than 0, 1 and 2 drop the words one and two from the currency group and, in the
    // switch below, get no currency word.
    if (currency == 1) {
        currencyUnits = feminine;
    } else if (currency != 2 && currency != 0) {
        currencyUnits[1].clear();
        currencyUnits[2].clear();
    }
    v.currencyUnits = currencyUnits;
    v.thousandUnits = feminine;  // тысяча
    v.highUnits = masculine;     // миллион, миллиард
    v.teens = utf8List({"десять ", "одиннадцать ", "двенадцать ", "тринадцать ", "четырнадцать ",
                        "пятнадцать ", "шестнадцать ", "семнадцать ", "восемнадцать ",
                        "девятнадцать "});
    v.tens = utf8List({"", "", "двадцать ", "тридцать ", "сорок ", "пятьдесят ", "шестьдесят ",
                       "семьдесят ", "восемьдесят ", "девяносто "});
    v.hundreds = utf8List({"", "сто ", "двести ", "триста ", "четыреста ", "пятьсот ",
                           "шестьсот ", "семьсот ", "восемьсот ", "девятьсот "});
    v.zero = QString::fromUtf8("ноль ");
    v.forms[Kopecks] = utf8List({"копейка ", "копейки ", "копеек "});
    switch (currency) {
    case 1:
        v.forms[Currency] = utf8List({"гривна, ", "гривны, ", "гривен, "});
        break;
    case 2:
        v.forms[Currency] = utf8List({"рубль, ", "рубля, ", "рублей, "});
        break;
    case 0:
        v.forms[Currency] = QStringList({", ", ", ", ", "});
        break;
    default:
        v.forms[Currency] = QStringList({"", "", ""});
        break;
    }
    v.forms[Thousands] = utf8List({"тысяча ", "тысячи ", "тысяч "});
    v.forms[Millions] = utf8List({"миллион ", "милиона ", "миллионов "});
    v.forms[Billions] = utf8List({"миллиард ", "миллиарда ", "миллиардов "});
    return v;
}

// The form of a group for its tens and units digits.
QString groupForm(const AmountVocabulary &v, int group, int tens, int units)
{
    // 21 takes the first form, 23 the second, 25 and 12 the third; a tens digit of 1 comes first,
    // so 11 to 14 never take the first or second form.
    const QStringList &forms = v.forms[group];
    QString form;
    if (tens == 1)
        form = forms[2];
    else if (units == 1)
        form = forms[0];
    else if (units >= 2 && units <= 4)
        form = forms[1];
    else
        form = forms[2];
    // An empty chosen form falls back to the third.
    if (form.isEmpty())
        form = forms[2];
    return form;
}

// Rounds a non-negative amount to whole kopecks: the thousandths are rounded
// half up to hundredths, carrying into the whole part (5.996 is 6.00).
qint64 amountInKopecks(double amount)
{
    // Trace for 7.125: whole 7, thousandths 125, (125 + 5) / 10 = 13, giving 713 kopecks; for
    // 5.996 the thousandths 996 give 100, which carries to 600.
    const qint64 whole = qint64(std::trunc(amount));
    const qint64 thousandths = qint64(std::trunc(amount * 1000)) % 1000;
    return whole * 100 + (thousandths + 5) / 10;
}

// Spells a rounded, non-negative amount below 10^12 whole units.
QString spellAmount(qint64 kopecks, const AmountVocabulary &v)
{
    // The kopecks always show two digits, "05" for five.
    const int kopTens = int(kopecks % 100 / 10);
    const int kopUnits = int(kopecks % 10);
    QString text = QString::number(kopTens) + QString::number(kopUnits) + " "
                   + groupForm(v, Kopecks, kopTens, kopUnits);

    qint64 rest = kopecks / 100;
    // The comma fix-up applies to a zero whole part as well ("ноль , 05"
    // would otherwise keep its stray blank).
    if (rest == 0)
        return QString(v.zero + v.forms[Currency][2] + text).replace(" ,", ",");

    // Groups are prepended, so the lowest ends up last. The currency group is visited even when it
    // is zero, so its word still appears: 1000 hryvnias read "одна тисяча гривень 00 копійок".
    for (int group = Currency; group <= Billions && rest > 0; ++group) {
        const int g = int(rest % 1000);
        rest /= 1000;
        // A group of zeros above the currency says nothing ("one million five",
        // not "one million thousand five").
        if (g == 0 && group != Currency)
            continue;
        const int units = g % 10;
        const int tens = g / 10 % 10;
        const int hundreds = g / 100 % 10;
        const QStringList &unitWords = group == Currency    ? v.currencyUnits
                                       : group == Thousands ? v.thousandUnits
                                                            : v.highUnits;
        // Teens replace both the tens and the unit word, so a group of 512 is the hundreds word
        // followed only by the word for twelve.
        QString groupText = v.hundreds[hundreds];
        if (tens == 1)
            groupText += v.teens[units];
        else
            groupText += v.tens[tens] + unitWords[units];
        groupText += groupForm(v, group, tens, units);
        text.prepend(groupText);
    }
    // The replace joins the comma of a currency-less form to the word before it: "п'ять , 05"
    // becomes "п'ять, 05".
    return text.replace(" ,", ",");
}

} // namespace

QString englishNumberToWords(double n)
{
    if (!std::isfinite(n))
        return QString();
    if (n < 21) {
        if (n < 0 || n != std::floor(n))
            return QString();
        return englishWords().value(int(n));
    }
    // Checking against 2^63 before the cast keeps the conversion within the qint64 range.
    if (n >= EnglishLimit)
        return QString();
    return englishWholeNumber(qint64(std::trunc(n)));
}

QString ukrainianAmountToWords(double amount, int currency)
{
    // The limit is checked on the unrounded magnitude, before amountInKopecks.
    if (!std::isfinite(amount) || std::fabs(amount) > AmountLimit)
        return QString();
    const qint64 kopecks = amountInKopecks(std::fabs(amount));
    const QString text = spellAmount(kopecks, ukrainianVocabulary(currency));
    // The minus only appears when something is left after rounding, so -0.004 reads as zero
    // without a sign.
    return amount < 0 && kopecks > 0 ? QString::fromUtf8("Мінус ") + text : text;
}

QString russianAmountToWords(double amount, int currency)
{
    if (!std::isfinite(amount))
        return QString();
    // Unlike the Ukrainian function, an amount over the limit gives a fixed phrase rather than an
    // empty text.
    if (std::fabs(amount) > AmountLimit)
        return QString::fromUtf8("Очень много денег ...");
    const qint64 kopecks = amountInKopecks(std::fabs(amount));
    const QString text = spellAmount(kopecks, russianVocabulary(currency));
    return amount < 0 && kopecks > 0 ? QString::fromUtf8("Минус ") + text : text;
}

QString numberToWordsByLanguage(double value, const QString &language)
{
    if (language == QLatin1String("UKR"))
        return ukrainianAmountToWords(value, 1);
    if (language == QLatin1String("RUS"))
        return russianAmountToWords(value, 2);
    return englishNumberToWords(value);
}
