#pragma once

// One row of the table `make bench` ends with (scripts/run-benchmarks.sh collects every line that
// starts with "TABLE |"): what a person waits for, its goal, the median and range of the runs, and
// the machine's load while they ran (the machine may be shared). A part's figure alone is printed
// the same way after "PART |", which the table leaves out.
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace vorel::bench {

// The one-minute load average, or -1 where it cannot be read.
inline double loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const double load = f.readAll().split(' ').value(0).toDouble(&ok);
    return ok ? load : -1;
}

// One line "<kind> | path | goal | median [range] | load" of `values` in `unit` (ms, µs, …), one per run.
inline void printFigureRow(const char* kind, const QString& path, const QString& goal, std::vector<double> values,
                           const char* unit) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    const auto number = [](double v) { return QString::number(v, 'f', v < 10 ? 2 : v < 100 ? 1 : 0); };
    const QString line = QStringLiteral("%1 | %2 | %3 | %4 %5 [%6–%7] | load %8\n")
                             .arg(QString::fromLatin1(kind), path, goal, number(median), QString::fromUtf8(unit),
                                  number(values.front()), number(values.back()), QString::number(loadAverage(), 'f', 1));
    std::fputs(line.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// A row of the table: what a person waits for, from their input through the composed application.
inline void printTableRow(const QString& path, const QString& goal, std::vector<double> values, const char* unit) {
    printFigureRow("TABLE", path, goal, std::move(values), unit);
}

// The figure of one part alone (a page built without the application around it, a store): for
// finding where the time of a person's path goes, never a row of the table.
inline void printPartRow(const QString& path, const QString& goal, std::vector<double> values, const char* unit) {
    printFigureRow("PART", path, goal, std::move(values), unit);
}

}  // namespace vorel::bench
