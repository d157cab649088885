// The Qt boundary of the selector: handlers run under an error box, the screen cursor, the focus
// colours of edits and the proportional resizing of a form.
#pragma once

#include <QColor>
#include <QEvent>
#include <cstdint>
#include <functional>

class QWidget;

namespace selector {

// Runs an event handler of a form; an exception leaving it is shown in an error box over `parent`
// and the program goes on. Every Qt signal or event reaches a form's handler through here.
void RunHandler(QWidget* parent, const std::function<void()>& handler);

// Program-wide, once the application exists: the screen cursor (Screen) is shown as Qt's
// override cursor, one at most; an exception handed to the class library's application handler
// is shown in an error box.
void InstallQtBase();

// Edits below `form` (line edits, text edits, spin boxes, editable combo boxes) turn white while
// they have the focus and show the button-face colour otherwise.
void InstallFocusColours(QWidget* form);

// The form's child widgets follow its size in proportion to their designed geometry (the form's
// and their geometry now) through a layout; fonts keep their size.
void AttachElasticForm(QWidget* form);

// Runs `handler` whenever `widget` gets an event of `type`; the event goes on as usual. The hook
// lives as long as the widget.
void OnWidgetEvent(QWidget* widget, QEvent::Type type, std::function<void()> handler);

// A colour of the forms' records, 0x00BBGGRR, as Qt's.
QColor ColourFromBGR(uint32_t bgr);

}  // namespace selector
