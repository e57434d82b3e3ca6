#pragma once

#include <functional>

class QWidget;

// The ways back a desktop user reaches for besides a page's back arrow: Escape, Alt+Left, the
// keyboard's Back key and the mouse's back button (the fourth button).
//
// `install` gives a page all four. `goBack` runs for each and answers whether it went back.
// - Keys act only when no widget inside the page took them: a text field, an open suggestion
//   list, a menu or a sheet keeps its own Escape. A key that reaches the window without
//   passing through a page (the focus sits in the sidebar, or nowhere) goes to the page in
//   front; nothing happens while a sheet, a popup or a modal dialog is open. Auto-repeats of a
//   held key are ignored, so holding Escape leaves one page, not all of them.
// - The mouse's back button acts anywhere over the page (or over the window, for the page in
//   front), before any widget under the pointer sees it; when `goBack` answers false the
//   press travels on as usual.
// Pages inside pages: the innermost page holding the focus or the pointer answers first.
// A page stops being asked when it is deleted.
namespace BackGestures {

void install(QWidget *page, std::function<bool()> goBack);

// Whether `page` was given the gestures (tests).
bool isInstalled(const QWidget *page);

} // namespace BackGestures
