#pragma once

#include "data/models/send_payload.h"
#include "features/compose/compose_state.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;

// The attachments under the body: a sideways strip of chips (file icon, "name · size", a
// delete button) and one line with the count and the total, in the error colour above 20 MiB.
// Shows nothing without attachments. The forwarded mail's attachments that are still being
// fetched follow, each with its progress, or, when the fetch failed, the failure and a button
// to try again; the count and total take them in.
class AttachmentChips : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentChips(std::function<void(const SendAttachment &)> remove, QWidget *parent = nullptr);

    // What the chips of the forwarded mail's attachments do: remove one, fetch a failed one again.
    void setForwardedActions(std::function<void(qint64 attId)> remove, std::function<void(qint64 attId)> retry);
    void setAttachments(const QList<SendAttachment> &attachments, bool zh,
                        const QList<ForwardedAttachment> &forwarded = {});
    // The chips shown, in order: attached files, then forwarded ones on their way.
    QList<QFrame *> chips() const;
    QString summaryText() const;
    bool totalIsError() const { return _totalError; }
    QLabel *summaryLabel() const { return _summary; }

private:
    void showProgress();

    std::function<void(const SendAttachment &)> _remove;
    std::function<void(qint64)> _removeForwarded;
    std::function<void(qint64)> _retryForwarded;
    QList<SendAttachment> _attachments;
    QList<ForwardedAttachment> _forwarded;
    QHash<qint64, QPointer<QProgressBar>> _bars;
    QWidget *_strip;
    QHBoxLayout *_chips;
    QLabel *_summary;
    bool _totalError = false;
    bool _zh = false;
};

// The panel over the page while a mail is sent at once: title, a bar showing the share sent
// (moving without a value), "Sending 13%" and a hint about large attachments.
class SendProgressSheet : public QFrame {
    Q_OBJECT
public:
    explicit SendProgressSheet(bool zh, QWidget *parent = nullptr);

    void setProgress(std::optional<double> progress);
    QString lineText() const;

    // "Sending 13%" (the share limited to 0 … 100, halves away from zero); "Sending…" without one.
    static QString lineFor(std::optional<double> progress, bool zh);

private:
    bool _zh;
    QProgressBar *_bar;
    QLabel *_line;
};
