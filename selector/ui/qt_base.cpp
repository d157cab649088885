/*
 * Gives the windows their common Qt services: handlers that report exceptions, the wait cursor,
 * focus colours, proportional resizing and hooks on single events. InstallQtBase sets callbacks
 * for the whole program, while the other installers work on one form or widget and attach their
 * helper objects to it as Qt children, so callers have nothing to free. InstallFocusColours and
 * AttachElasticForm deal with the children present at the call, so they belong after the form is
 * built.
 */
#include "selector/ui/qt_base.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <cassert>
#include <exception>
#include <vector>

#include "platform/db/classes.h"
#include "selector/shell/globals.h"
#include "selector/ui/message_box.h"

namespace selector {

// Only exceptions derived from std::exception are caught here; others pass on to the caller.
void RunHandler(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorBox(parent, error.what());
    }
}

void InstallQtBase() {
    Screen.OnChange = [](TCursor cursor) {
        // Set, never stacked: at most one override cursor is in force.
        const bool wait = cursor == TCursor::crHourGlass;
        while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
        // Cursors other than crHourGlass need no override, since the loop above has already
        // brought back the widgets' own cursors.
        if (wait) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    };
    db::ApplicationHooks().HandleException = [](const std::exception& error) {
        // No window is known at this point, so the box goes over the active one, or has no parent
        // when none is active.
        ShowErrorBox(QApplication::activeWindow(), error.what());
    };
}

namespace {

bool IsEdit(QObject* object) {
    if (qobject_cast<QLineEdit*>(object) || qobject_cast<QTextEdit*>(object) ||
        qobject_cast<QPlainTextEdit*>(object) || qobject_cast<QAbstractSpinBox*>(object))
        return true;
    auto* combo = qobject_cast<QComboBox*>(object);
    // A combo box that only offers a list takes no typing and keeps its colours.
    return combo != nullptr && combo->isEditable();
}

void SetEditColour(QWidget* edit, bool focused) {
    QPalette palette = edit->palette();
    // The colour without focus comes from the widget's own palette and so follows the desktop
    // theme.
    palette.setColor(QPalette::Base, focused ? QColor(Qt::white) : palette.color(QPalette::Button));
    edit->setPalette(palette);
}

class TFocusColours : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            SetEditColour(static_cast<QWidget*>(watched), event->type() == QEvent::FocusIn);
        // False lets the event go on to the edit, which still needs it for its cursor and
        // selection.
        return false;
    }
};

// Places each item at its designed geometry scaled by the form's size against its designed size.
class TElasticLayout : public QLayout {
public:
    TElasticLayout(QWidget* form, QSize designSize) : QLayout(form), DesignSize(designSize) {}
    ~TElasticLayout() override {
        // The layout owns its items but not the widgets in them; those belong to the form.
        for (const TItem& item : Items) delete item.Item;
    }

    void AddDesigned(QWidget* widget) {
        // The geometry at this moment becomes the design that later sizes are scaled from, so the
        // widget must already be in its designed place.
        Items.push_back({new QWidgetItem(widget), widget->geometry()});
        invalidate();
    }
    void addItem(QLayoutItem* item) override { Items.push_back({item, item->geometry()}); }
    int count() const override { return static_cast<int>(Items.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? Items[static_cast<size_t>(index)].Item : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        // QLayout expects null past the end, since callers take items until none is left. The item
        // taken then belongs to the caller.
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = Items[static_cast<size_t>(index)].Item;
        Items.erase(Items.begin() + index);
        return item;
    }
    QSize sizeHint() const override { return DesignSize; }
    // A zero minimum lets the form shrink below its designed size.
    QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        // Guards the two divisions below against a form designed with no width or height.
        if (DesignSize.width() <= 0 || DesignSize.height() <= 0) return;
        // A form designed 400 wide and now 600 gives sx = 1.5, so a child at x 100 and 80 wide
        // goes to 150 and 120. Scaling starts from the designed rectangle each time, so rounding
        // errors do not build up.
        const double sx = double(rect.width()) / DesignSize.width();
        const double sy = double(rect.height()) / DesignSize.height();
        for (const TItem& item : Items) {
            const QRect& d = item.Designed;
            const QRect scaled(rect.x() + qRound(d.x() * sx), rect.y() + qRound(d.y() * sy), qRound(d.width() * sx),
                               qRound(d.height() * sy));
            // A widget takes the scaled rectangle whatever its size policy says.
            if (QWidget* widget = item.Item->widget())
                widget->setGeometry(scaled);
            else
                item.Item->setGeometry(scaled);
        }
    }

private:
    struct TItem {
        QLayoutItem* Item;
        QRect Designed;
    };
    QSize DesignSize;
    std::vector<TItem> Items;
};

// Runs a handler when the watched widget gets an event of one type.
class TEventHook : public QObject {
public:
    TEventHook(QWidget* widget, QEvent::Type type, std::function<void()> handler)
        : QObject(widget), Type(type), Handler(std::move(handler)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The handler runs before the widget itself sees the event.
        if (event->type() == Type) Handler();
        return false;
    }

private:
    QEvent::Type Type;
    std::function<void()> Handler;
};

}  // namespace

void OnWidgetEvent(QWidget* widget, QEvent::Type type, std::function<void()> handler) {
    // The hook makes itself a child of the widget, which deletes it.
    new TEventHook(widget, type, std::move(handler));
}

void InstallFocusColours(QWidget* form) {
    auto* filter = new TFocusColours(form);
    for (QWidget* child : form->findChildren<QWidget*>()) {
        if (!IsEdit(child)) continue;
        child->installEventFilter(filter);
        // Sets the starting colour, as no focus event has passed the filter yet.
        SetEditColour(child, child->hasFocus());
    }
}

void AttachElasticForm(QWidget* form) {
    // A widget holds one layout at a time, so the form must come without one.
    assert(form->layout() == nullptr);
    auto* layout = new TElasticLayout(form, form->size());
    // Only direct children are placed, since deeper ones move with their parents. Child windows
    // are skipped because their positions are not relative to the form.
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) layout->AddDesigned(child);
}

QColor ColourFromBGR(uint32_t bgr) {
    // Red is the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. The top byte is
    // ignored.
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

}  // namespace selector
