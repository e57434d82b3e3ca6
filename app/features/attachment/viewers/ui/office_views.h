#pragma once

#include "features/attachment/viewers/office_view_rules.h"
#include "features/attachment/viewers/ui/viewer_page.h"

#include <QStringList>
#include <QWidget>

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

// The frame of the office pages: the file is read and parsed once in start(); a failure shows
// its OfficeErrorView, a document its content above the footer of notes.
class OfficePage : public ViewerPage {
    Q_OBJECT
public:
    // The error kind ("gone", "tooLarge", "notAPackage", "missingPart", "malformed"); empty
    // while loading or after success.
    const QString &error() const { return _error; }

protected:
    OfficePage(ViewerArgs args, QWidget *parent);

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

private:
    void showError(const QString &kind);

    QString _error;
};
