/*
 * Turns a start-up failure into text, describing the stored exception at each call.
 */
#include "bootstrap/bootstrap_data.h"

#include "platform/diag/debug_log.h"

QString BootstrapFailure::errorText() const
{
    return describeError(error);
}

QString BootstrapFailure::toString() const
{
    return message + QStringLiteral("：") + errorText();
}
