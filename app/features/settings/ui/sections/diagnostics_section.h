#pragma once

#include "features/settings/self_check.h"
#include "features/settings/ui/sections/watched_section.h"

#include <QHash>
#include <memory>

class QPushButton;

// The service self-check of one instance: a hint, "Retry", then one row per probe of the newest
// run. A run started while another is pending replaces it on screen.
class SelfCheckBlock : public QWidget {
    Q_OBJECT
public:
    SelfCheckBlock(QString profileId, bool signedIn, bool zh, QWidget *parent = nullptr);

    QPushButton *retryButton() const { return _retry; }
    bool isPending() const { return _pending; }
    const QList<ProbeResult> &results() const { return _results; }
    void run();

private:
    void refresh();

    QString _profileId;
    bool _signedIn;
    bool _zh;
    bool _started = false;
    bool _pending = false;
    int _generation = 0;
    QList<ProbeResult> _results;
    QPushButton *_retry;
    QWidget *_hint;
    QWidget *_rows;
};

// "Diagnostics": per instance what the client knows of it (capabilities, site config, fetching,
// session, cached mailboxes), read-only and selectable, and the service self-check.
class DiagnosticsSection : public WatchedSection {
    Q_OBJECT
public:
    explicit DiagnosticsSection(QWidget *parent = nullptr);

    SelfCheckBlock *selfCheckOf(const QString &profileId) const;

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;

private:
    QHash<QString, QPointer<SelfCheckBlock>> _checks;
};
