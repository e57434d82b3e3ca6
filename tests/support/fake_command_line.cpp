/*
 * Defines the port option and reads it back; a value that is no usable port ends in a stderr line
 * and an empty optional.
 */
#include "support/fake_command_line.h"

#include <cstdio>

QCommandLineOption fakePortOption(quint16 fallback)
{
    return QCommandLineOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default %1).").arg(fallback),
                              QStringLiteral("port"), QString::number(fallback));
}

std::optional<quint16> fakePortValue(const QCommandLineParser &parser, const QCommandLineOption &option,
                                     const char *program)
{
    bool ok = false;
    const uint port = parser.value(option).toUInt(&ok);
    // 65536 must stop here: the quint16 cast below would turn it into 0.
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "%s: --port needs a number from 1 to 65535\n", program);
        return std::nullopt;
    }
    return quint16(port);
}
