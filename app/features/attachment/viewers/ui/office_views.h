#pragma once

#include "features/attachment/viewers/office_view_rules.h"
#include "features/attachment/viewers/ui/viewer_page.h"
#include "platform/async/work_pool.h"

#include <QFutureWatcher>
#include <QStringList>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <memory>

class ViewerMessage;

// The message shown instead of an office document that cannot be read: an icon and one fixed
// text per kind. "notAPackage", "missingPart" and "malformed" have their own; "tooLarge",
// "gone" and any other kind show the failure views every viewer shares.
class OfficeErrorView : public QWidget {
    Q_OBJECT
public:
    OfficeErrorView(const QString &kind, bool chinese, QWidget *parent = nullptr);

    const QString &kind() const { return _kind; }
    QString text() const;
    QString iconName() const;

private:
    QString _kind;
    ViewerMessage *_message;
};

// The bar of notes under an office document: the notes joined by " · " on the highest surface
// container; with no notes it takes no space.
class OfficeFooter : public QWidget {
    Q_OBJECT
public:
    explicit OfficeFooter(const QStringList &notes, QWidget *parent = nullptr);

    const QStringList &notes() const { return _notes; }

private:
    QStringList _notes;
};

// The frame of the office pages: the file is read and parsed once, on a worker thread, from
// start(); the page keeps its progress indicator meanwhile and the window stays responsive.
// A failure shows its OfficeErrorView, a document its content above the footer of notes.
// Closing the page cancels a read still running.
class OfficePage : public ViewerPage {
    Q_OBJECT
public:
    ~OfficePage() override;

    // The error kind ("gone", "tooLarge", "notAPackage", "missingPart", "malformed"); empty
    // while loading or after success.
    const QString &error() const { return _error; }
    bool isLoading() const override { return _loading; }

signals:
    // The read ended: the document or the error view is shown.
    void loaded();

protected:
    OfficePage(ViewerArgs args, QWidget *parent);

    // Reads and parses the file on a worker; `show` then runs on this thread with the document
    // (never after the page is gone). A failure shows the error view instead.
    template<typename T>
    void readDocument(ParseResult<T> (*parse)(const QByteArray &, OfficeReadControl *), std::function<void(T)> show)
    {
        using Read = std::variant<T, QString>;
        _loading = true;
        auto *watcher = new QFutureWatcher<Read>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, show = std::move(show)] {
            Read read = watcher->result();
            watcher->deleteLater();
            _loading = false;
            if (auto *kind = std::get_if<QString>(&read))
                showError(*kind);
            else
                show(std::move(std::get<0>(read)));
            emit loaded();
        });
        watcher->setFuture(QtConcurrent::run(workPool(), [file = path(), parse, control = _control]() -> Read {
            return OfficeView::readAndParse(file, parse, control.get());
        }));
    }
    // `content` filling the page above the footer of `notes`.
    void showAboveFooter(QWidget *content, const QStringList &notes);

private:
    void showError(const QString &kind);

    QString _error;
    bool _loading = false;
    // Shared with the worker, which may outlive the page until it sees the cancel.
    std::shared_ptr<OfficeReadControl> _control = std::make_shared<OfficeReadControl>();
};
