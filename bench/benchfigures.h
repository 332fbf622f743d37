#ifndef BENCHFIGURES_H
#define BENCHFIGURES_H

// What every benchmark program here measures with and prints: a run's
// time, the sqlite3 client's time for the same statement (the anchor of the
// database figures), and a series of figures as "median (min-max)".

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <functional>

namespace bench {

// Milliseconds the call takes.
inline double timed(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

// Milliseconds the sqlite3 command-line client takes to run `sql` on
// `file`, its output thrown away; -1 when it fails (*error says why).
inline double clientMs(const QString &client, const QString &file, const QString &sql,
                       QString *error = nullptr)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(client, {file, sql});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(process.readAllStandardError());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// "median (min-max)" of the values.
inline QString figures(QList<double> values, int decimals = 2)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const double median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    return QStringLiteral("%1 (%2-%3)")
        .arg(median, 0, 'f', decimals)
        .arg(values.first(), 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
}

} // namespace bench

#endif // BENCHFIGURES_H
