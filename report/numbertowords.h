#ifndef NUMBERTOWORDS_H
#define NUMBERTOWORDS_H

#include <QString>

// English words of a plain number ("one thousand two hundred thirty-four").
// Whole numbers up to 20 and every value from 21 up (its fraction dropped)
// have words; fractions and negative numbers below 21, NaN, infinity and
// values beyond the 64-bit range give an empty text.
QString englishNumberToWords(double n);

// Money amount in Ukrainian words with kopecks as two digits. With a non-zero
// currency the hryvnia and kopiyka words follow the numbers; with 0 a comma
// separates the whole part from the kopecks.
QString ukrainianAmountToWords(double amount, int currency);

// Money amount in Russian words: currency 1 hryvnia, 2 rouble, 0 no
// currency word.
QString russianAmountToWords(double amount, int currency);

// "UKR" Ukrainian with hryvnias, "RUS" Russian with roubles, anything else
// English. The codes are compared case-sensitively.
QString numberToWordsByLanguage(double value, const QString &language);

#endif // NUMBERTOWORDS_H
