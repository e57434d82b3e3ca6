#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <optional>

// The "--port" option the local fake servers share.
QCommandLineOption fakePortOption(quint16 fallback);
// The port given, or none after telling `program`'s user on stderr that it must lie in 1..65535.
std::optional<quint16> fakePortValue(const QCommandLineParser &parser, const QCommandLineOption &option,
                                     const char *program);
