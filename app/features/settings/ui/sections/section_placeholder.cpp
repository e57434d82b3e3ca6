/*
 * Fills a settings page with a single note built from the given view name and title.
 */
#include "features/settings/ui/sections/section_placeholder.h"

#include "extension/ui/settings_note.h"
#include "extension/ui/settings_page.h"

#include <QVBoxLayout>

SectionPlaceholder::SectionPlaceholder(const QString &title, const QString &view, QWidget *parent)
    : QWidget(parent), _view(view)
{
    setObjectName(QStringLiteral("settings-placeholder"));
    // Both arguments are substituted in one pass, and %1 occurs twice: view "A" and title "B" give
    // "A · B: A will be shown here".
    auto *page = new SettingsPage({new SettingsNote(QStringLiteral("此处将显示 %1 · %2: %1 will be shown here").arg(view, title),
                                                    QStringLiteral("info"))},
                                  QMargins(0, 8, 0, 40), 760, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}
