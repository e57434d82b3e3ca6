#pragma once

#include "features/attachment/viewers/office_view_rules.h"

#include <QStringList>
#include <QWidget>

class ElidedLabel;
class IconButton;
class QLabel;
class QVBoxLayout;

// What an office viewer page is given: the local path of the downloaded file, the display
// name and whether it sits embedded in another screen.
struct OfficeViewerArgs {
    QString path;
    QString title;
    bool embedded = false;
};

// The message shown instead of an office document that cannot be read: an icon at size 48 and
// one fixed text per kind ("notAPackage", "missingPart", "malformed", "tooLarge", "gone"; any
// other kind reads as "gone"), centred with 32 of space on every side.
class OfficeErrorView : public QWidget {
    Q_OBJECT
public:
    OfficeErrorView(const QString &kind, bool chinese, QWidget *parent = nullptr);

    const QString &kind() const { return _kind; }
    QString text() const;
    QString iconName() const { return OfficeView::errorIcon(_kind); }

private:
    QString _kind;
    QLabel *_text;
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

// The title bar of a full office page: back and the title at size 16 on one line, elided.
class OfficeAppBar : public QWidget {
    Q_OBJECT
public:
    OfficeAppBar(const QString &title, QWidget *parent = nullptr);

    QString title() const;
    IconButton *backButton() const { return _back; }

signals:
    void backPressed();

private:
    IconButton *_back;
    ElidedLabel *_title;
};

// The frame of the office pages. Not embedded: the app bar above the content, its back button
// asking for the page to close; embedded: the content alone. The file is read and parsed once,
// in start(), after the first frame; a failure shows its OfficeErrorView, a document its
// content above the footer of notes. Texts follow the language of the window.
class OfficePage : public QWidget {
    Q_OBJECT
public:
    const QString &path() const { return _args.path; }
    const QString &title() const { return _args.title; }
    bool embedded() const { return _args.embedded; }
    // Null when embedded.
    OfficeAppBar *appBar() const { return _bar; }
    QWidget *content() const { return _content; }
    bool started() const { return _started; }
    // The error kind ("gone", "tooLarge", "notAPackage", "missingPart", "malformed"); empty
    // while loading or after success.
    const QString &error() const { return _error; }

signals:
    void closeRequested();

protected:
    OfficePage(OfficeViewerArgs args, QWidget *parent);

    virtual void start() = 0;
    bool chinese() const;
    void setContent(QWidget *content);

    // The parsed document, or nullopt after showing the error view.
    template<typename T>
    std::optional<T> readDocument(ParseResult<T> (*parse)(const QByteArray &))
    {
        auto read = OfficeView::readAndParse(path(), parse);
        if (auto *kind = std::get_if<QString>(&read)) {
            showError(*kind);
            return std::nullopt;
        }
        return std::move(std::get<0>(read));
    }
    // `content` filling the page above the footer of `notes`.
    void showAboveFooter(QWidget *content, const QStringList &notes);

    void showEvent(QShowEvent *event) override;

private:
    void showError(const QString &kind);

    OfficeViewerArgs _args;
    OfficeAppBar *_bar = nullptr;
    QVBoxLayout *_column;
    QWidget *_content = nullptr;
    QString _error;
    bool _scheduled = false;
    bool _started = false;
};
