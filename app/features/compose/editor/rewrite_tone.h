#pragma once

#include <QList>
#include <QString>

// The writing tones of the AI rewrite, in menu order.
enum class RewriteTone { polish, formal, friendly, concise, translateEn, translateZh };

const QList<RewriteTone> &allRewriteTones();
QString rewriteToneName(RewriteTone tone);
// The short label of chips and menus.
QString rewriteToneLabel(RewriteTone tone);
// The phrase that goes into the prompt.
QString rewriteToneInstruction(RewriteTone tone);
