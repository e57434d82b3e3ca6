#pragma once

#include "features/suggest/suggest_dock.h"
#include "features/suggest/suggest_session.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;

// The panel that shows the AI suggestion for one received mail: the progress of its session
// (fetching the body, the streamed answer), then the summary, the key points and the ranked
// actions. Hosts: the dock under the mail detail and the full page of narrow windows. Model
// text is shown as plain text only; nothing runs on the model's word: the first action the
// user picks goes to `onPick`, every later pick in the same panel does nothing.
class SuggestView : public QWidget {
    Q_OBJECT
public:
    struct Config {
        MailRow mail;
        bool canStar = true;
        SuggestRefresh refresh;
        SuggestStart start;
        std::function<void(const SuggestionChoice &)> onPick;
        bool showTitle = true;
        std::function<void()> onClose;  // a close button when set
        bool fullPage = false;          // one column with full action tiles
        std::optional<QString> sourceLabel;
        std::shared_ptr<const SuggestSnapshot> initialSnapshot; // shown instead of a new run
        std::function<void(std::shared_ptr<const SuggestSnapshot>)> onResult;
    };

    static constexpr int twoColumnWidth = 720;

    explicit SuggestView(Config config, QWidget *parent = nullptr);
    ~SuggestView() override;

    SuggestSession *session() const { return _session; }
    bool twoColumns() const;
    // The info line texts ("Read: subject, sender, body (n chars)" and the optional second line).
    QString infoText() const;

    static QString infoTextOf(const SuggestInput &input, bool zh);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void reportResult();
    void pick(const SuggestionChoice &choice);
    QWidget *buildTopRow(bool zh);
    QWidget *buildStatus(bool zh);
    QWidget *buildSummary(const Suggestion &suggestion, bool withTitle, bool zh);
    QWidget *buildActions(const Suggestion &suggestion, bool zh);
    QWidget *buildRail(const Suggestion &suggestion, bool zh);
    bool hasParsedSuggestion() const;

    Config _config;
    SuggestSession *_session;
    bool _picked = false;
    int _lastReported = -1;  // the session's result serial last reported or adopted
    QWidget *_content = nullptr;
    bool _builtTwoColumns = false;
};

// Opens the full suggestion page over the window of `context` (an app bar "AI suggestions"
// with a back button and the source chip, the panel below) and completes with the picked
// choice, or none when the page is left without one.
QCoro::Task<std::optional<SuggestionChoice>> showSuggestPage(QWidget *context, SuggestStart start,
                                                             SuggestRefresh refresh, MailRow row,
                                                             std::optional<QString> sourceLabel, bool canStar);
