#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace tavrin {

// Runs `apply` whenever `view` is told that the language changed. The root view sets the
// default locale (which the add-on's texts read) before it tells every view, so `apply` reads
// the new language, in the same pass in which the application's own views retranslate.
inline void followLanguage(QWidget *view, std::function<void()> apply)
{
    class Follower : public QObject {
    public:
        Follower(QWidget *view, std::function<void()> apply) : QObject(view), _apply(std::move(apply))
        {
            view->installEventFilter(this);
        }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched == parent() && event->type() == QEvent::LanguageChange)
                _apply();
            return false;
        }

    private:
        std::function<void()> _apply;
    };
    new Follower(view, std::move(apply));
}

} // namespace tavrin
