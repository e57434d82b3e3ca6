#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// One line of the machine's process table, as /proc tells it.
struct ProcessEntry {
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    QString name;
};

// The processes that run: an ended one not yet reaped (state Z) runs no more and is left out.
inline QList<ProcessEntry> runningProcesses()
{
    QList<ProcessEntry> all;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid pgrp …": the name may hold spaces, the last ")" ends it.
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (rest.size() < 3 || rest.at(0) == "Z")
            continue;
        all << ProcessEntry{pid, rest.at(1).toLongLong(), rest.at(2).toLongLong(),
                            QString::fromUtf8(text.mid(open + 1, close - open - 1))};
    }
    return all;
}
