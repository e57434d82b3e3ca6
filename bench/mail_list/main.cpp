// Scrolls a mail list of 10,000 rows offscreen, one step of 96 px per frame from the top to
// the end, repainting the list each time, and reports the paint time per frame.
//   bench_mail_list [rows]
#include "core/theme/app_theme.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
QList<MailRow> sampleRows(int count)
{
    QList<MailRow> rows;
    rows.reserve(count);
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        MailRow row;
        row.emailId = count - i;
        row.profileId = QStringLiteral("p%1").arg(i % 3);
        row.name = i % 7 == 0 ? QString() : QStringLiteral("发件人 %1").arg(i % 97);
        row.sendEmail = QStringLiteral("sender%1@example.org").arg(i % 97);
        row.subject = QStringLiteral("第 %1 封邮件：季度报告与会议安排 Quarterly report and meeting plan").arg(i);
        row.text = QStringLiteral("您好，附件是本季度的报告，请在周五前查看并回复意见。Thanks for reading %1.").arg(i);
        row.hasFullBody = i % 5 != 0;
        row.attachmentCount = i % 4 == 0 ? 2 : 0;
        row.unread = i % 3 == 0 ? 0 : 1;
        row.isStar = i % 11 == 0 ? 1 : 0;
        row.type = i % 13 == 0 ? 1 : 0;
        row.status = row.type == 1 && i % 2 ? 8 : 0;
        row.createTime = base.addSecs(-60 * i);
        rows << row;
    }
    return rows;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KitTheme::install(AppTheme::light());
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    MailListView view;
    MailListViewState state;
    state.rows = sampleRows(count);
    state.singleMailbox = true;
    state.showInstance = true;
    QElapsedTimer setup;
    setup.start();
    view.setState(state);
    view.resize(480, 900);
    view.show();
    QApplication::processEvents();
    const double setupMs = setup.nsecsElapsed() / 1e6;

    QScrollBar *bar = view.listView()->verticalScrollBar();
    QWidget *viewport = view.listView()->viewport();
    std::vector<double> frames;
    QElapsedTimer timer;
    for (int value = 0; value <= bar->maximum(); value += 96) {
        bar->setValue(value);
        timer.start();
        viewport->repaint();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    const int widgets = int(viewport->findChildren<QWidget *>().size());
    std::printf("rows %d, frames %zu, model and first layout %.1f ms\n", count, frames.size(), setupMs);
    std::printf("paint per frame: p50 %.2f ms, p95 %.2f ms, max %.2f ms (target p95 <= 8 ms)\n", percentile(frames, 0.5),
                percentile(frames, 0.95), *std::max_element(frames.begin(), frames.end()));
    std::printf("widgets in the viewport: %d\n", widgets);
    return 0;
}
