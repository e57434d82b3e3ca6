/*
 * Puts the compose body editor under its toolbar on a bare page, without the shell around it, and
 * saves a picture of that page. Toolbar and editor work on one delta controller, filled by
 * converting sample HTML, so the selection set on the controller belongs to both. The page is
 * shown and its events are processed before anything is selected, and again after each selection,
 * so that the bars can appear before the grab.
 */
#include "editor_screens.h"

#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/compose_toolbar.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/compose/table/ui/table_block.h"
#include "features/mail_detail/mail_image_cache.h"

#include <QApplication>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

bool saveEditorScreens(const QString &out, const QString &suffix)
{
    auto controller = mailQuillController(
        MailHtmlToDelta::convert(QStringLiteral(
            "<h2>Team offsite · 团队外出日</h2>"
            "<p>Hi all, here is the plan for <b>Friday</b>. Please reply by <i>Wednesday</i> — "
            "details on <a href=\"https://wiki.tavrin.example/offsite\">the wiki</a>.</p>"
            "<ul><li>09:30 Meet at the station</li><li>12:00 Lunch by the lake<ul><li>vegetarian options</li></ul></li></ul>"
            "<ol><li>Bring a jacket</li><li>Bring <span style=\"color:#d93025\">your badge</span></li></ol>"
            "<table><tr><th>Time</th><th>Plan</th><th>Who</th></tr><tr><td>09:30</td><td>Station, gate B</td><td>Everyone</td></tr>"
            "<tr><td>12:00</td><td>Lunch by the lake</td><td>Mira books</td></tr></table>"
            "<blockquote>The best teams take time to step away together.</blockquote>"
            "<pre>meeting-point: Gate B</pre>"
            "<p style=\"text-align:center\">下周见！</p>")),
        {});
    MailImageCache cache;
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ComposeToolbar::Inputs toolbarInputs{SlashContext{controller.get(), {}, {}, {}, {}}};
    // Empty callbacks are set instead of leaving these null; nothing in this picture presses them.
    toolbarInputs.toneAction = [](RewriteTone) {};
    toolbarInputs.signatureAction = [] {};
    layout->addWidget(new ComposeToolbar(toolbarInputs));
    MailQuillEditor::Inputs inputs{controller.get(), QStringLiteral("写点什么…"), {16, 12, 16, 12}, &cache};
    inputs.rewriteAction = [] {};
    auto *editor = new MailQuillEditor(inputs);
    layout->addWidget(editor, 1);

    // Owns the page and its children from here on. Declared after the controller and the image
    // cache, it is destroyed before them, so the widgets never outlive the objects they point to.
    std::unique_ptr<QWidget> owner(page);
    page->resize(820, 700);
    page->show();
    QCoreApplication::processEvents();
    // A chosen table cell shows the table's action bar; "Friday" on the second line is
    // selected so the floating bar shows.
    if (MailTableBlock *table = editor->tableBuilder()->blocks().value(0))
        table->selectCell(1, 1);
    QCoreApplication::processEvents();
    // The offset is looked up, so the sample text before the word can change freely. "Friday" has
    // 6 characters: found at 50, it is selected from 50 to 56.
    const int at = int(controller->plainText().indexOf(QStringLiteral("Friday")));
    controller->setSelection(at, at + 6);
    QCoreApplication::processEvents();
    const QString path = out + QStringLiteral("/editor-%1.png").arg(suffix);
    if (!page->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}
