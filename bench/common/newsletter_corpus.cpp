/*
 * Builds the mail as a fixed head, a run of numbered sections and a fixed tail. It first renders
 * sample sections to learn their UTF-8 size, then works out how many fit into the target beside
 * the images and pixels, and last appends them in order. Nothing is random, so the same target
 * gives the same text. The size comes close to the target but is not exact, and a small target
 * still gets 100 sections.
 */
#include "newsletter_corpus.h"

#include <algorithm>

QString layoutNewsletter(qsizetype targetBytes)
{
    QString css;
    // Numbers 0 to 399 match the n % 400 used for the class names in the sections; changing one
    // count without the other leaves classes without rules or rules without elements.
    for (int i = 0; i < 400; ++i) {
        // Each %1 takes the rule number, and the colour is padded to six hex digits. Rule 25 gets
        // colour #200ccb and padding 1px 9px.
        css += QStringLiteral(".s%1 td.col > a.btn%1, #blk%1 .t%1, table.row%1 td { color:#%2; padding:%3px %4px; "
                              "font-family:'Helvetica Neue',Arial,sans-serif; line-height:1.5 }\n")
                   .arg(i)
                   .arg(0x200000 + i * 131, 6, 16, QLatin1Char('0'))
                   .arg(i % 24)
                   .arg(i % 16);
        // Adds 50 media queries, for rules 0, 8, 16 and so on up to 392.
        if (i % 8 == 0)
            css += QStringLiteral("@media only screen and (max-width:620px){ .s%1 { width:100% !important } "
                                  ".hide-mobile%1 { display:none !important } }\n")
                       .arg(i);
    }
    css += QStringLiteral(".preheader{display:none!important;max-height:0;overflow:hidden} .px{width:1px;height:1px}");
    const QString head = QStringLiteral("<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\">"
                                        "<meta name=\"viewport\" content=\"width=device-width\"><title>Weekly</title><style>")
                         + css + QStringLiteral("</style></head><body style=\"margin:0;padding:0;background:#eeeeee\">"
                                                "<div class=\"preheader\">本周精选 · This week's picks</div>"
                                                "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
                                                "border=\"0\" style=\"background:#eeeeee\"><tr><td align=\"center\" "
                                                "style=\"padding:24px 0\"><table role=\"presentation\" class=\"container\" "
                                                "width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
                                                "style=\"width:600px;background:#ffffff\">");
    const QString tail = QStringLiteral("<tr><td style=\"padding:16px;font-size:12px;color:#888888\">退订 · "
                                        "<a href=\"https://news.example.com/unsubscribe?u=42\" style=\"color:#888888\">"
                                        "Unsubscribe</a></td></tr></table></td></tr></table>"
                                        "<img src=\"https://t.tracker.example/open.gif?u=42\" width=\"1\" height=\"1\" "
                                        "style=\"display:block;border:0\" alt=\"\"></body></html>");
    // One section: a heading row, a two-column table of cards (each a nested table with text),
    // a button table; an image every few sections so that 100 fill the mail.
    const auto section = [](int n, bool image, bool pixel) {
        // Classes, id and issue number start over after 400 sections: section 405 is styled as s5
        // and shows issue 5.
        QString row = QStringLiteral("<tr><td class=\"s%1\" id=\"blk%1\" style=\"padding:20px 24px;border-bottom:1px solid #eeeeee\">"
                                     "<table role=\"presentation\" class=\"row%1\" width=\"100%\" cellpadding=\"0\" "
                                     "cellspacing=\"0\" border=\"0\"><tr><td style=\"font-size:20px;font-weight:bold;"
                                     "color:#222222\">第 %1 期 · Issue %1: 产品更新与活动</td></tr>")
                          .arg(n % 400);
        // The picture is 552 px wide because the 600 px container loses 24 px of padding on each
        // side. The link and file name use the full section number, while the host cycles through
        // seven names: section 15 loads img/15.jpg from cdn1.
        if (image)
            row += QStringLiteral("<tr><td style=\"padding:12px 0\"><a href=\"https://shop.example.com/p/%1?utm_source=mail"
                                  "&amp;utm_medium=email\" style=\"text-decoration:none\"><img src=\"https://cdn%2.example.com/"
                                  "img/%1.jpg\" width=\"552\" height=\"276\" alt=\"Item %1\" style=\"display:block;"
                                  "width:100%;max-width:552px;height:auto;border:0\"></a></td></tr>")
                       .arg(n)
                       .arg(n % 7);
        row += QStringLiteral("<tr><td><table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
                              "border=\"0\"><tr>");
        for (int col = 0; col < 2; ++col) {
            // The two cards take neighbouring class numbers: section 4 uses hide-mobile8 and
            // hide-mobile9, and only the first has a media rule, as 8 is a multiple of 8. The
            // numbers start over at section 200.
            row += QStringLiteral("<td class=\"col hide-mobile%1\" width=\"50%\" valign=\"top\" style=\"padding:8px\">"
                                  "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
                                  "style=\"background:#fafafa;border-radius:6px\"><tr><td style=\"padding:12px;"
                                  "font-size:14px;color:#444444\"><p style=\"margin:0 0 8px 0\">我们很高兴地宣布新的功能已经"
                                  "上线，欢迎大家试用并提出宝贵意见。We are happy to announce that the new features are "
                                  "live &mdash; try them and tell us what you think.</p><p style=\"margin:0\"><span "
                                  "style=\"color:#d9480f\">限时优惠</span> &amp; <b>free shipping</b>&nbsp;until "
                                  "Friday.</p></td></tr></table></td>")
                       .arg((n * 2 + col) % 400);
        }
        // The class number wraps at 400 but the link does not: section 405 has class btn5 and the
        // link go/405.
        row += QStringLiteral("</tr></table></td></tr><tr><td align=\"center\" style=\"padding-top:12px\"><table "
                              "role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td "
                              "style=\"background:#1a73e8;border-radius:4px;padding:10px 20px\"><a class=\"btn%1\" "
                              "href=\"https://shop.example.com/go/%2?src=newsletter\" style=\"color:#ffffff;"
                              "text-decoration:none;font-weight:bold\">查看详情 · Read more</a></td></tr></table>")
                   .arg(n % 400)
                   .arg(n);
        if (pixel)
            row += QStringLiteral("<img class=\"px\" src=\"https://t.tracker.example/o/%1.gif\" alt=\"\">").arg(n);
        row += QStringLiteral("</td></tr></table></td></tr>");
        return row;
    };
    // Sizes are taken in UTF-8 because a Chinese character is one QChar but three bytes there;
    // counting characters would make the mail too large.
    const qsizetype fixedBytes = (head + tail).toUtf8().size();
    // The sample number has four digits, so sections below 1000 come out a few bytes shorter than
    // estimated.
    const qsizetype sectionBytes = section(1000, false, false).toUtf8().size();
    // The extra bytes of an image, and below of a pixel, are the difference between two renderings
    // of the same section.
    const qsizetype imageBytes = section(1000, true, false).toUtf8().size() - sectionBytes;
    const qsizetype pixelBytes = section(1000, true, true).toUtf8().size() - sectionBytes - imageBytes;
    // Room for 100 images and 10 pixels is set aside before dividing. A target smaller than the
    // fixed parts makes the quotient negative, and the lower bound of 100 gives each image a
    // section of its own.
    const int sections =
        std::max(100, int((targetBytes - fixedBytes - 100 * imageBytes - 10 * pixelBytes) / sectionBytes));
    // 100 images spread over the sections; a tracking pixel with every tenth image.
    const int every = std::max(1, sections / 100);
    QString body = head;
    int images = 0;
    for (int n = 0; n < sections; ++n) {
        // With 250 sections the step is 2, so images stand in sections 0, 2 and on to 198, and the
        // last ones have none. The cap is needed because rounding the step down leaves more than
        // 100 candidates.
        const bool image = images < 100 && n % every == 0;
        if (image)
            ++images;
        // The count already includes this section's image, so pixels go with images 10, 20 and on
        // to 100, the ten that the size estimate allowed for.
        body += section(n, image, image && images % 10 == 0);
    }
    return body + tail;
}
