#pragma once

#include "core/model/writing_snippets.h"
#include "features/settings/ui/sections/watched_section.h"

#include <functional>

class AppBar;
class QVBoxLayout;

// The common phrases of one sender address, edited on a copy; the back arrow closes the page
// with the copy, so every way out stores it.
class PhrasesPage : public QWidget {
    Q_OBJECT
public:
    PhrasesPage(const QString &address, QList<WritingSnippet> phrases, bool zh,
                std::function<void(QList<WritingSnippet>)> onClose, QWidget *parent = nullptr);

    const QList<WritingSnippet> &items() const { return _items; }
    void add();
    void edit(int index);
    void remove(int index);
    void close();

private:
    void refresh();

    QString _address;
    QList<WritingSnippet> _items;
    bool _zh;
    std::function<void(QList<WritingSnippet>)> _onClose;
    QVBoxLayout *_rows;
    bool _closed = false;
};

// "Compose": the send delay, and per sender address its signature and common phrases; the
// extensions' rows at the end.
class ComposeSection : public WatchedSection {
    Q_OBJECT
public:
    explicit ComposeSection(QWidget *parent = nullptr);

    QStringList addresses() const { return _addresses; }
    void editSignature(const QString &address);
    void editPhrases(const QString &address);

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;

private:
    QStringList _addresses;
};
