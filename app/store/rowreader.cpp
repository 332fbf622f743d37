#include "store/rowreader.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>

#include <limits>

#ifdef KELO_SHARED_SQLITE
#include <sqlite3.h>
#endif

namespace {

#ifdef KELO_SHARED_SQLITE
// Plain ASCII without NUL reads the same byte for character in UTF-8 and in
// the driver's UTF-16 text.
bool isPlainAscii(const char *text, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        const uchar c = uchar(text[i]);
        if (c == 0 || c >= 0x80)
            return false;
    }
    return true;
}
#endif

} // namespace

RowReader::RowReader(QSqlQuery &query)
    : query(query)
{
#ifdef KELO_SHARED_SQLITE
    // Only a result the driver has just run, read forward and not advanced:
    // its first row already waits in the statement (the driver fetched it
    // to learn the columns). Reals are read as the driver's default gives
    // them, as doubles.
    if (!query.isActive() || !query.isSelect() || !query.isForwardOnly() || query.at() != QSql::BeforeFirstRow
        || !query.driver() || !query.result()
        || (query.numericalPrecisionPolicy() != QSql::LowPrecisionDouble
            && query.numericalPrecisionPolicy() != QSql::HighPrecision))
        return;
    const QVariant connection = query.driver()->handle();
    const QVariant result = query.result()->handle();
    if (qstrcmp(connection.typeName(), "sqlite3*") != 0 || qstrcmp(result.typeName(), "sqlite3_stmt*") != 0)
        return;
    auto *handle = *static_cast<sqlite3_stmt *const *>(result.constData());
    auto *db = *static_cast<sqlite3 *const *>(connection.constData());
    if (!handle || !db || sqlite3_db_handle(handle) != db)
        return;
    statement = handle;
    // no row waiting: the result is empty, and a step would run it again
    rowWaits = sqlite3_data_count(handle) > 0;
#endif
}

bool RowReader::next()
{
#ifdef KELO_SHARED_SQLITE
    if (statement) {
        auto *handle = static_cast<sqlite3_stmt *>(statement);
        if (!started) {
            started = true;
            return rowWaits;
        }
        if (!rowWaits)
            return false;
        int code = sqlite3_step(handle);
        rowWaits = code == SQLITE_ROW;
        if (code != SQLITE_ROW && code != SQLITE_DONE) {
            // as the driver tells a row it could not fetch
            sqlite3 *db = sqlite3_db_handle(handle);
            if (code == SQLITE_ERROR)
                code = sqlite3_reset(handle);
            error = QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to fetch row"),
                              QString(static_cast<const QChar *>(sqlite3_errmsg16(db))),
                              QSqlError::ConnectionError, QString::number(code));
            sqlite3_reset(handle);
        }
        return rowWaits;
    }
#endif
    return query.next();
}

QSqlError RowReader::lastError() const
{
    return statement ? error : query.lastError();
}

QVariant RowReader::value(int column) const
{
#ifdef KELO_SHARED_SQLITE
    if (statement) {
        // each storage class as Qt's SQLite driver turns it into a value
        auto *handle = static_cast<sqlite3_stmt *>(statement);
        switch (sqlite3_column_type(handle, column)) {
        case SQLITE_INTEGER:
            return QVariant(qlonglong(sqlite3_column_int64(handle, column)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(handle, column));
        case SQLITE_NULL:
            return QVariant(QVariant::String);
        case SQLITE_BLOB:
            return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(handle, column)),
                                       sqlite3_column_bytes(handle, column)));
        default:
            return QVariant(QString(static_cast<const QChar *>(sqlite3_column_text16(handle, column)),
                                    sqlite3_column_bytes16(handle, column) / int(sizeof(QChar))));
        }
    }
#endif
    return query.value(column);
}

int RowReader::toInt(int column) const
{
#ifdef KELO_SHARED_SQLITE
    if (statement) {
        auto *handle = static_cast<sqlite3_stmt *>(statement);
        if (sqlite3_column_type(handle, column) == SQLITE_INTEGER) {
            const sqlite3_int64 v = sqlite3_column_int64(handle, column);
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                return int(v);
            return QVariant(qlonglong(v)).toInt();
        }
        if (sqlite3_column_type(handle, column) == SQLITE_NULL)
            return 0;
    }
#endif
    return value(column).toInt();
}

QString RowReader::toString(int column) const
{
#ifdef KELO_SHARED_SQLITE
    if (statement) {
        auto *handle = static_cast<sqlite3_stmt *>(statement);
        const int type = sqlite3_column_type(handle, column);
        if (type == SQLITE_TEXT) {
            const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(handle, column));
            const int bytes = sqlite3_column_bytes(handle, column);
            if (utf8 && isPlainAscii(utf8, bytes))
                return QString::fromLatin1(utf8, bytes);
            // any other text through the driver's own conversion
        } else if (type == SQLITE_INTEGER) {
            return QString::number(qlonglong(sqlite3_column_int64(handle, column)));
        }
    }
#endif
    return value(column).toString();
}

QString RowReader::toString(int column, const QString &same) const
{
#ifdef KELO_SHARED_SQLITE
    // a text value never reads as a null string: a null one is not reused
    if (statement && !same.isNull()) {
        auto *handle = static_cast<sqlite3_stmt *>(statement);
        if (sqlite3_column_type(handle, column) == SQLITE_TEXT) {
            const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(handle, column));
            const int bytes = sqlite3_column_bytes(handle, column);
            if (utf8 && same.size() == bytes && isPlainAscii(utf8, bytes) && same == QLatin1String(utf8, bytes))
                return same;
        }
    }
#endif
    return toString(column);
}

QDate RowReader::isoDate(int column, QDate (*fallback)(const QVariant &)) const
{
#ifdef KELO_SHARED_SQLITE
    if (statement) {
        auto *handle = static_cast<sqlite3_stmt *>(statement);
        if (sqlite3_column_type(handle, column) == SQLITE_TEXT) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(handle, column));
            const int bytes = sqlite3_column_bytes(handle, column);
            // a text that starts with a digit loses nothing at its front
            // when trimmed, so its first ten characters are these bytes
            if (text && bytes >= 10 && text[4] == '-' && text[7] == '-') {
                int parts[3] = {0, 0, 0};
                const int starts[3] = {0, 5, 8};
                const int lengths[3] = {4, 2, 2};
                bool digits = true;
                for (int p = 0; p < 3 && digits; ++p) {
                    for (int i = starts[p]; i < starts[p] + lengths[p]; ++i) {
                        if (text[i] < '0' || text[i] > '9') {
                            digits = false;
                            break;
                        }
                        parts[p] = parts[p] * 10 + (text[i] - '0');
                    }
                }
                if (digits) {
                    const QDate date(parts[0], parts[1], parts[2]);
                    if (date.isValid())
                        return date;
                }
            }
        }
    }
#endif
    return fallback(value(column));
}
