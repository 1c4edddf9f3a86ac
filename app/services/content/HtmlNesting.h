#pragma once
// A bound on how deep a page's elements nest before the HTML parser sees them. The parser's cost
// per element grows with the depth of the open elements (it searches them for scope on almost
// every tag), so a hostile page of a few hundred thousand nested elements would take minutes. As
// browsers do, elements opened past a fixed depth are not nested further: their start and end tags
// are left out and their content joins the deepest element kept.
//
// The depth is followed with a light scan of the tags, not a full parse. It errs on the deep side
// (only the implied ends that the parser certainly makes are taken into account), so a page it
// leaves alone is no deeper than the bound for the parser either.

#include <QByteArray>

namespace HtmlNesting {
// `html` unchanged when it never nests past `maxDepth`, else a copy without the tags past it.
QByteArray limit(const QByteArray& html, int maxDepth);
} // namespace HtmlNesting
