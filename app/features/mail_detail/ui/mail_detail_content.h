#pragma once

#include "core/model/mail_attachment.h"
#include "core/model/mail_row.h"

#include <QColor>
#include <QScrollArea>

#include <functional>

class HtmlBodyView;
class MailImageCache;
class SelectionArea;
class QLabel;
class QMenu;
class QVBoxLayout;
class AppExtensionRegistry;

// The heading of a mail's attachments, "3 个附件": Chinese in both languages.
QString detailAttachmentsHeading(int count);

// The scrolling content of a mail: accent bar, subject, header with sender, time and
// recipients, delivery notices, the verification code, the body (or the summary fallback) and
// the attachments. It draws what it is given and reports the reader's actions.
class MailDetailContent : public QScrollArea {
    Q_OBJECT
public:
    struct Data {
        MailRow row;
        QList<MailAttachment> attachments;
        QString baseUrl;
        QColor accent;
        QStringList allowedHosts;
        bool quietTrackingPixels = true;

        bool operator==(const Data &) const = default;
    };
    struct Callbacks {
        std::function<void(const QString &url)> onImageTap;
        std::function<void(const QString &domain)> onAllowDomain;
        std::function<void(const MailAttachment &)> onOpenAttachment;
        // Adds the mail entries to a reading area's standard context menu.
        std::function<void(QMenu *)> extendContextMenu;
    };

    // The page's margin at either side.
    static constexpr int kSideMargin = 20;
    // Empty space kept under the attachments for the floating compose button.
    static constexpr int kFloatingButtonClearance = 72;

    explicit MailDetailContent(Callbacks callbacks, QWidget *parent = nullptr);

    // Builds the page for `data`. `keepIfSame`: the page already shows these very data (the
    // stored row arriving after the list's row that stood for it), so nothing is built again;
    // otherwise equal data are built anew too (a language or theme switch asks for that).
    void setData(const Data &data, bool keepIfSame = false);
    void setExtensionRegistry(const AppExtensionRegistry *registry);
    void setImageCache(MailImageCache *cache);

    HtmlBodyView *bodyView() const { return _body; }
    SelectionArea *selectionArea() const { return _selection; }
    bool headerExpanded() const { return _expanded; }
    void setHeaderExpanded(bool expanded);
    // Gives the reading area the keyboard focus.
    void focusReader();
    // Drops everything of the mail shown (header, attachments, body, scroll position): the page
    // as built, before any mail.
    void clearPage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void fitColumnToScrollBar();
    QWidget *buildHeader();
    QWidget *buildAttachments();
    void attachContextMenu(QWidget *widget);

    Callbacks _callbacks;
    Data _data;
    bool _haveData = false;
    bool _expanded = false;
    QWidget *_column;
    QVBoxLayout *_columnLayout;
    QVBoxLayout *_top;        // accent, subject, header, notices, code
    QWidget *_topHost;
    HtmlBodyView *_body;
    SelectionArea *_selection; // one selection over the labels and the body
    QLabel *_summary;
    QWidget *_summaryHost;
    QVBoxLayout *_bottom;     // attachments
    QWidget *_bottomHost;
};
