#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavrin {

// What replaces a secret in any text the user may see.
inline const QString kHiddenPlaceholder = QStringLiteral("<已隐藏>");

// `text` with every occurrence of each non-blank secret replaced by "<已隐藏>"; longer secrets
// first, so one that contains another is hidden whole.
QString redactSecrets(const QString &text, const QList<std::optional<QString>> &secrets);

} // namespace tavrin
