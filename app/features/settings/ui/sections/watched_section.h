#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class ProviderWatcher;
class SettingsPage;

// Base of the settings bodies that only show provider values: a settings page (760 wide,
// 8 above and 40 below) whose blocks are built again whenever a watched value changes. A block
// returned again by the next build (a text field being typed into) is kept as it is; the
// others are replaced.
class WatchedSection : public QWidget {
    Q_OBJECT
public:
    explicit WatchedSection(const QString &objectName, QWidget *parent = nullptr);

    // Builds the blocks again now (tests, and sections whose own state changed).
    void rebuild();

    // A page shown in place of the settings page (the section's own sub-page), or null.
    QWidget *openPage() const { return _openPage; }
    void showPage(QWidget *page);
    void closePage();

protected:
    // The blocks, top to bottom, reading values through `watcher`.
    virtual QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) = 0;
    ProviderWatcher *watcher() const { return _watcher; }
    bool isChinese() const;

    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    ProviderWatcher *_watcher = nullptr;
    SettingsPage *_page;
    QList<QWidget *> _blocks;
    QPointer<QWidget> _openPage;
};
