#pragma once

#include "core/model/mail_attachment.h"
#include "data/api/api_client.h"
#include "platform/state/provider.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AttachmentLauncher;
class QLabel;
class QProgressBar;
class QVBoxLayout;

// What the attachment sheet does with an attachment: the repository's local copy operations
// and the launcher. The application's come from the attachment repository; tests script them.
struct AttachmentSheetServices {
    std::function<QCoro::Task<QString>(MailAttachment, std::optional<QString>, TransferProgress)> ensureLocal;
    std::function<QCoro::Task<void>(MailAttachment)> removeLocal;
    // Null: the system's launcher, with the folder dialog over the sheet's window.
    std::shared_ptr<AttachmentLauncher> launcher;
};
extern const Provider<AttachmentSheetServices> attachmentSheetServicesProvider;

// One action row of the sheet: icon, title and an optional subtitle.
class AttachmentActionRow : public QAbstractButton {
    Q_OBJECT
public:
    AttachmentActionRow(const QString &icon, const QString &title, const QString &subtitle, bool danger,
                        QWidget *parent = nullptr);
    QSize sizeHint() const override;
    const QString &subtitle() const { return _subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _icon;
    QString _subtitle;
    bool _danger;
};

// The content of the attachment sheet: the name, a size line, then either the download's
// progress or the action rows (Preview when canPreview holds, Open with another app, Share,
// Save as, and Clear cache while a local copy is known), and the last error under them. Every
// action first makes sure of a complete local copy; one action runs at a time.
class AttachmentSheet : public QWidget {
    Q_OBJECT
public:
    AttachmentSheet(MailAttachment attachment, std::optional<QString> fallbackProfileId,
                    AttachmentSheetServices services, bool chinese, QWidget *parent = nullptr);

    bool isBusy() const { return _busy; }
    std::optional<double> progress() const { return _progress; }
    const QString &errorText() const { return _error; }
    QString sizeLine() const;
    // "Downloading…" with the percentage when known; empty while idle.
    QString progressText() const;
    // The row by its object name ("attachment-preview", "-open", "-share", "-save", "-clear");
    // null when it is not shown.
    AttachmentActionRow *row(const QString &objectName) const;
    QProgressBar *progressBar() const { return _bar; }

    // The widget over whose window previews and questions open (the one that held the sheet).
    void setHost(QWidget *host) { _host = host; }
    // The sheet was closed: later steps stop, results are dropped.
    void markClosed() { _closed = true; }
    bool isClosed() const { return _closed; }

signals:
    void closeRequested();

private:
    using Step = std::function<QCoro::Task<void>(QPointer<AttachmentSheet>, QString)>;
    // Busy, then (when `needsCopy`) the local copy with progress, then the step; failures
    // become the error text. A sheet closed meanwhile runs nothing further.
    static QCoro::Task<void> run(QPointer<AttachmentSheet> self, Step step, bool needsCopy);
    void start(Step step, bool needsCopy);
    void rebuild();
    void setError(const QString &text);
    std::shared_ptr<AttachmentLauncher> launcher();
    void close();

    static QCoro::Task<void> preview(QPointer<AttachmentSheet> self, QString path);
    static QCoro::Task<void> open(QPointer<AttachmentSheet> self, QString path);
    static QCoro::Task<void> share(QPointer<AttachmentSheet> self, QString path);
    static QCoro::Task<void> saveAs(QPointer<AttachmentSheet> self, QString path);
    static QCoro::Task<void> clearCache(QPointer<AttachmentSheet> self, QString path);

    MailAttachment _attachment;
    std::optional<QString> _fallbackProfileId;
    AttachmentSheetServices _services;
    bool _chinese;
    QPointer<QWidget> _host;
    bool _busy = false;
    bool _closed = false;
    bool _cleared = false;
    std::optional<double> _progress;
    QString _error;
    QLabel *_sizeLine;
    QWidget *_body = nullptr;
    QVBoxLayout *_column;
    QProgressBar *_bar = nullptr;
    QLabel *_progressLabel = nullptr;
};

// Opens the attachment sheet over the window of `context` and completes when it closes.
QCoro::Task<void> showAttachmentActions(MailAttachment attachment, QWidget *context,
                                        std::optional<QString> fallbackProfileId);
