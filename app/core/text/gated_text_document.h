#pragma once

#include <QSet>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <functional>

// A rich-text document that loads nothing by itself. Every resource its HTML names (images,
// backgrounds, style sheets) is asked of the answer set on it; whatever that does not answer
// gets an empty value: a 1x1 transparent image, or an empty text. QTextDocument's own loader
// (which reads local files, relative paths against the working folder and whatever its parent's
// loadResource falls back to) is never called, and an empty image is never null, so Qt's image
// handler does not go and load the name itself either. Each refused address is written to the
// debug log once per document.
//
// Every view that shows HTML from outside (a received mail, an attached mail, a Markdown file,
// the editor holding a quoted mail) puts its text in one of these.
class GatedTextDocument : public QTextDocument {
    Q_OBJECT
public:
    using Answer = std::function<QVariant(int type, const QUrl &name)>;

    explicit GatedTextDocument(QObject *parent = nullptr);

    // What the document may show; an invalid QVariant refuses the address.
    void setAnswer(Answer answer) { _answer = std::move(answer); }

    // The value a refused resource gets.
    static QVariant emptyResource(int type);

protected:
    QVariant loadResource(int type, const QUrl &name) final;

private:
    Answer _answer;
    QSet<QString> _refused;  // addresses already logged
};
