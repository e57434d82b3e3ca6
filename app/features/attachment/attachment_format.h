#pragma once

#include <QString>

#include <optional>

// "512 B" below 1024, whole "KB" below 1 MiB, "MB" with one decimal below 1 GiB, "GB" with two
// decimals from there.
QString formatAttachmentSize(qint64 bytes);

// The Material icon for a file by its name and MIME type (pictures, PDF, text, archives,
// audio, video, spreadsheets, slides, documents, mail files, else a plain file).
QString iconOfName(const QString &fileName, const std::optional<QString> &mimeType = std::nullopt);
