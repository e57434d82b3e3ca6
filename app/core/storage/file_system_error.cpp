/*
 * Keeps the message twice: as UTF-8 for what(), and as QString.
 */
#include "core/storage/file_system_error.h"

FileSystemError::FileSystemError(const QString &message)
    : std::runtime_error(message.toStdString()), _message(message)
{
}
