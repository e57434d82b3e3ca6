#pragma once

#include <QString>
#include <QStringList>

// `bench_html_prepare --amplification [FILE...]`: every entry that parses received or pasted
// HTML, timed on hostile inputs (see amplification_entries.cpp).
int amplificationMain(const QStringList &arguments);

// The generated inputs, by file name ("amplification-18k.html"…), for --write.
QList<std::pair<QString, QString>> amplificationInputs();

// A generated input by its name, else the file of that path read as UTF-8 (empty: neither).
QString amplificationInputText(const QString &name);
