#pragma once
// Where a link tapped in a note's text goes. Web and mail links go to the system opener; the app's
// own "lorelight:" links are handled inside the app, as deep links are; anything else (file:,
// javascript:, a custom handler) is refused, since a note's text may come from anywhere.

#include <QUrl>

namespace NoteLinks {
enum class Route { system, inApp, refused };
Route routeFor(const QUrl& url);
// Routes the link; a refused or failed one only writes a console line.
void open(const QUrl& url);
} // namespace NoteLinks
