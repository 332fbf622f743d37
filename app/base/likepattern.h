#ifndef LIKEPATTERN_H
#define LIKEPATTERN_H

#include <QString>

// Patterns for SQL LIKE built from an operator's text. The statements that
// use them name '\' as their escape character (LIKE ? ESCAPE '\').
class LikePattern
{
public:
    // Matches `text` anywhere, with '%', '_' and '\' in it taken literally.
    static QString contains(const QString &text);
};

#endif // LIKEPATTERN_H
