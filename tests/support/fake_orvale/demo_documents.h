#pragma once

#include <QByteArray>

// Small but realistic Word, Excel and PowerPoint files (Chinese texts): the attachments of the
// fake server's demo mails and the documents of the rendered viewer pictures.
namespace DemoDocuments {
// A review memo: title, headings, bullets on two levels, a quote, a table with a merged cell,
// a picture and sub- and superscripts.
QByteArray docx();
// A revenue workbook of three sheets: strings, numbers, dates, a boolean, an error and a long
// cell; the third sheet is empty.
QByteArray xlsx();
// A deck of three slides: a title slide, bullets on two levels with a picture, and a table.
QByteArray pptx();
} // namespace DemoDocuments
