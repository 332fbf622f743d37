#ifndef STORERESULT_H
#define STORERESULT_H

#include <QString>

// What a store operation answers: whether it succeeded and, when not, the
// database driver's text, which the window shows as it stands.
struct StoreResult {
    bool ok = false;
    QString error;

    static StoreResult success() { return {true, QString()}; }
    static StoreResult failure(const QString &text) { return {false, text}; }
    explicit operator bool() const { return ok; }
};

#endif // STORERESULT_H
