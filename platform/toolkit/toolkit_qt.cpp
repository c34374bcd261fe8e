#include "platform/toolkit/toolkit_qt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtUiTools/QUiLoader>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ------------------------------------------------------------ the status lamp

StatusLed::StatusLed(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

void StatusLed::setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    update();
}

void StatusLed::setOnColor(const QColor& color) {
    if (onColor_ == color) return;
    onColor_ = color;
    update();
}

void StatusLed::setLabel(const QString& label) {
    if (label_ == label) return;
    label_ = label;
    updateGeometry();
    update();
}

QSize StatusLed::sizeHint() const {
    QFontMetrics metrics(font());
    int lamp = metrics.height() + 2;
    // Room for the longest status word, whatever the label says now, so that nothing
    // around the lamp moves when it changes; a longer word is cut at the edge.
    int text = metrics.horizontalAdvance(QStringLiteral("Memory Error"));
    return QSize(lamp + 8 + text + 4, std::max(lamp, metrics.height()) + 4);
}

QSize StatusLed::minimumSizeHint() const { return sizeHint(); }

void StatusLed::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFontMetrics metrics(font());
    int diameter = metrics.height();
    QRectF lamp(2, (height() - diameter) / 2.0, diameter, diameter);
    QColor base = on_ ? onColor_ : palette().color(QPalette::Disabled, QPalette::WindowText).lighter(130);
    if (!on_) base.setAlpha(110);
    QRadialGradient gradient(lamp.center() - QPointF(diameter / 5.0, diameter / 5.0), diameter * 0.75);
    gradient.setColorAt(0.0, on_ ? base.lighter(170) : base.lighter(115));
    gradient.setColorAt(1.0, on_ ? base.darker(115) : base);
    painter.setBrush(gradient);
    painter.setPen(QPen(on_ ? base.darker(160) : palette().color(QPalette::Mid), 1.0));
    painter.drawEllipse(lamp);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    QRectF text(lamp.right() + 8, 0, width() - lamp.right() - 8, height());
    QString shown = metrics.elidedText(label_, Qt::ElideRight, static_cast<int>(text.width()));
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

// ------------------------------------------------------------ helpers

namespace {

// An event filter that hands the event to a function.
class EventHook : public QObject {
public:
    EventHook(QObject* parent, std::function<bool(QEvent*)> hook) : QObject(parent), hook_(std::move(hook)) {}
    bool eventFilter(QObject*, QEvent* event) override { return hook_(event); }

private:
    std::function<bool(QEvent*)> hook_;
};

// Builds the widgets of a Designer file; knows the promoted status lamp.
class PanelLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (className == QLatin1String("StatusLed")) {
            auto* led = new StatusLed(parent);
            led->setObjectName(name);
            return led;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
};

QString fromModel(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// The letter marked by '&' in a caption, or a null char.
QChar mnemonicLetter(const QString& caption) {
    for (int i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&')) continue;
        if (caption[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption[i + 1];
    }
    return QChar();
}

QString withoutMnemonic(const QString& caption) {
    QString plain;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
        plain += caption[i];
    }
    return plain;
}

// The caption for a label the program set. The Designer caption is kept when it reads the
// same; another label gets the Designer caption's access key where it has that letter, so
// Alt+C stays on the connect button whatever its label says.
QString captionFor(const QString& designerCaption, const QString& label) {
    if (withoutMnemonic(designerCaption) == label) return designerCaption;
    QString escaped = label;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    QChar letter = mnemonicLetter(designerCaption);
    if (letter.isNull()) return escaped;
    for (int i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        if (escaped[i].toLower() == letter.toLower()) return escaped.left(i) + QLatin1Char('&') + escaped.mid(i);
    }
    return escaped;
}

bool operable(int panel, int control) {
    ControlState state;
    return ToolkitControl(panel, control, &state) && !state.dimmed && state.visible;
}

bool textChange(ChangeKind kind) { return kind == ChangeKind::Text || kind == ChangeKind::TextAppended; }

std::unique_ptr<QtToolkitView> installedView;
bool ownApplication = false;

}  // namespace

// ------------------------------------------------------------ the view

struct QtToolkitView::Bound {
    int panel = 0;
    int control = 0;
    ControlKind kind = CTRL_TEXT_MESSAGE;
    QPointer<QWidget> widget;
    QPointer<QTimer> timer;
    QString designerCaption;     // a button's caption in Designer, with its access key
    QString designerToolTip;     // shown while the program sets none
    QString designerStyleSheet;  // kept under a text colour the program sets
    std::string shownText;       // text box: the model text it shows
};

struct QtToolkitView::PanelWidgets {
    QPointer<QWidget> root;
    bool topLevel = false;
    std::map<int, Bound> controls;
    std::vector<int> pages;
};

QtToolkitView::QtToolkitView(const QString& uiFolder) : uiFolder_(uiFolder), context_(new QObject) {
    // The model knows where the keyboard focus is, so the logic can ask and move it.
    QObject::connect(qApp, &QApplication::focusChanged, context_, [this](QWidget*, QWidget* now) { recordFocus(now); });
}

QtToolkitView::~QtToolkitView() {
    discardAllWidgets();
    delete context_;
}

bool QtToolkitView::onGuiThread() const { return QThread::currentThread() == context_->thread(); }

QtToolkitView::Bound* QtToolkitView::find(int panel, int control) {
    auto p = panels_.find(panel);
    if (p == panels_.end()) return nullptr;
    auto c = p->second->controls.find(control);
    return c == p->second->controls.end() ? nullptr : &c->second;
}

QWidget* QtToolkitView::panelWidget(int panel) const {
    auto p = panels_.find(panel);
    return p == panels_.end() ? nullptr : p->second->root.data();
}

QWidget* QtToolkitView::controlWidget(int panel, int control) const {
    auto p = panels_.find(panel);
    if (p == panels_.end()) return nullptr;
    auto c = p->second->controls.find(control);
    return c == p->second->controls.end() ? nullptr : c->second.widget.data();
}

QTimer* QtToolkitView::timer(int panel, int control) const {
    auto p = panels_.find(panel);
    if (p == panels_.end()) return nullptr;
    auto c = p->second->controls.find(control);
    return c == p->second->controls.end() ? nullptr : c->second.timer.data();
}

void QtToolkitView::changed(const ToolkitChange& change) {
    switch (change.kind) {
        case ChangeKind::PanelLoaded:
        case ChangeKind::PanelShown:
        case ChangeKind::PanelHidden:
        case ChangeKind::PanelDiscarded:
        case ChangeKind::Reset:
        case ChangeKind::Focus:
        case ChangeKind::ScrollToEnd:
            if (onGuiThread())
                apply(change);
            else
                QMetaObject::invokeMethod(
                    context_, [this, change] { apply(change); }, Qt::QueuedConnection);
            return;
        default: break;
    }
    if (onGuiThread()) {
        refreshControl(change.panel, change.control, textChange(change.kind));
        return;
    }
    {
        // From the worker: mark the control and post one refresh for all marked ones.
        std::lock_guard<std::mutex> guard(dirtyLock_);
        bool& text = dirty_[{change.panel, change.control}];
        text = text || textChange(change.kind);
        if (refreshPosted_) return;
        refreshPosted_ = true;
    }
    QMetaObject::invokeMethod(
        context_, [this] { refreshDirty(); }, Qt::QueuedConnection);
}

void QtToolkitView::refreshDirty() {
    std::map<std::pair<int, int>, bool> dirty;
    {
        std::lock_guard<std::mutex> guard(dirtyLock_);
        dirty.swap(dirty_);
        refreshPosted_ = false;
    }
    for (const auto& entry : dirty) refreshControl(entry.first.first, entry.first.second, entry.second);
}

void QtToolkitView::apply(const ToolkitChange& change) {
    switch (change.kind) {
        case ChangeKind::PanelLoaded: buildPanel(change.panel); break;
        case ChangeKind::PanelShown:
        case ChangeKind::PanelHidden: {
            if (change.kind == ChangeKind::PanelShown && brokenPanels_.count(change.panel)) {
                // A window that cannot be drawn could never be closed: end the event loop
                // with a failure instead (nothing is saved).
                quitEventLoop(-1);
                break;
            }
            if (IsPanelVisible(change.panel))
                showPanel(change.panel, static_cast<int>(change.number));
            else if (QWidget* root = panelWidget(change.panel); root != nullptr && root->isWindow())
                root->hide();
            break;
        }
        case ChangeKind::Focus: focusControl(change.panel, change.control); break;
        case ChangeKind::ScrollToEnd: scrollToEnd(change.panel, change.control); break;
        case ChangeKind::PanelDiscarded:
            brokenPanels_.erase(change.panel);
            discardPanel(change.panel);
            break;
        case ChangeKind::Reset: refreshPanel(change.panel, true); break;
        default: break;
    }
}

namespace {

// Room a window's frame takes around it (title bar, borders) before the window system has
// drawn one, so that a window sized to the screen fits it with its frame.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 40;
// A window beside another is made no narrower than this to fit beside it.
constexpr int kNarrowestBeside = 280;

// Where a window of `size` (frame included) goes beside `anchor` (a frame, in screen
// coordinates) within `screen`: right of it, else left of it, narrowed to the room there
// if need be; where neither side has room, over the anchor's lower half, whose upper half
// (where a panel keeps its status) stays in view. Top edges aligned where they fit; the
// whole window inside the screen.
QRect besideRect(const QRect& anchor, const QSize& size, const QRect& screen) {
    const int gap = 8;
    int right = screen.right() - anchor.right() - gap;
    int left = anchor.left() - screen.left() - gap;
    int width = size.width();
    int height = std::min(size.height(), screen.height());
    int x = 0;
    int y = std::max(screen.top(), std::min(anchor.top(), screen.bottom() + 1 - height));
    if (right >= width || (right >= left && right >= kNarrowestBeside)) {
        width = std::min(width, right);
        x = anchor.right() + 1 + gap;
    } else if (left >= kNarrowestBeside) {
        width = std::min(width, left);
        x = anchor.left() - gap - width;
    } else {
        width = std::min(width, screen.width());
        x = std::max(screen.left(), std::min(anchor.left(), screen.right() + 1 - width));
        y = std::max(screen.top(), anchor.top() + anchor.height() / 2);
        height = std::min(height, screen.bottom() + 1 - y);
    }
    return QRect(x, y, width, height);
}

// A window's size as its contents ask for it: a scroll area counts as large as what it
// holds, where its own size hint would keep it small.
QSize naturalSize(QWidget* root) {
    QSize natural = root->sizeHint().expandedTo(root->minimumSizeHint());
    for (QScrollArea* scroll : root->findChildren<QScrollArea*>()) {
        if (scroll->widget() == nullptr) continue;
        int frame = 2 * scroll->frameWidth();
        QSize missing = scroll->widget()->sizeHint() + QSize(frame, frame) - scroll->sizeHint();
        natural += missing.expandedTo(QSize(0, 0));
    }
    return natural;
}

// A window shown for the first time: as large as its contents ask, no larger than the
// screen's free area (a taskbar left out), and inside it; what does not fit then scrolls.
void fitToScreen(QWidget* root) {
    QScreen* screen = root->screen();
    if (screen == nullptr) return;
    QRect area = screen->availableGeometry();
    QSize room = area.size() - QSize(kFrameWidth, kFrameHeight);
    QSize natural = naturalSize(root).expandedTo(root->size());
    // Cut short, the window scrolls: its scroll bar takes room beside the contents.
    if (natural.height() > room.height()) natural.rwidth() += root->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QSize size = natural.boundedTo(room);
    root->resize(size);
    QRect frame(root->pos(), size + QSize(kFrameWidth, kFrameHeight));
    if (!area.contains(frame))
        root->move(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
                   std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
}

}  // namespace

void QtToolkitView::showPanel(int panel, int anchorPanel) {
    auto p = panels_.find(panel);
    if (p == panels_.end() || !p->second->root || !p->second->topLevel) return;
    QWidget* root = p->second->root;
    if (!root->property("ventrikFitted").toBool()) {
        root->setProperty("ventrikFitted", true);
        fitToScreen(root);
    }
    QWidget* anchor = panelWidget(anchorPanel);
    if (anchor != nullptr && anchor->isVisible() && !root->isVisible()) {
        QScreen* screen = anchor->screen();
        QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1 << 15, 1 << 15));
        QSize decoration = root->frameGeometry().size() - root->size();
        if (decoration.width() <= 0 && decoration.height() <= 0) decoration = QSize(kFrameWidth, kFrameHeight);
        QRect frame = besideRect(anchor->frameGeometry(), root->size() + decoration, area);
        root->resize(frame.size() - decoration);
        root->move(frame.topLeft());
    }
    root->show();
    root->raise();
    root->activateWindow();
}

void QtToolkitView::focusControl(int panel, int control) {
    QWidget* widget = controlWidget(panel, control);
    if (widget == nullptr || !widget->isEnabled()) return;
    if (QWidget* window = widget->window(); window != nullptr && window->isVisible()) window->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
}

void QtToolkitView::scrollToEnd(int panel, int control) {
    refreshControl(panel, control, true);  // what the worker added meanwhile first
    auto* box = qobject_cast<QPlainTextEdit*>(controlWidget(panel, control));
    if (box == nullptr) return;
    QPointer<QPlainTextEdit> target = box;
    auto scroll = [target] {
        if (!target) return;
        target->moveCursor(QTextCursor::End);
        target->ensureCursorVisible();
        target->verticalScrollBar()->setValue(target->verticalScrollBar()->maximum());
    };
    scroll();
    // A window just shown lays its text out later: once more after that.
    QTimer::singleShot(0, context_, scroll);
}

void QtToolkitView::recordFocus(QWidget* now) {
    // The control that takes the focus comes into view, however it got it (Tab from outside
    // a scrolling page, an access key, a click at the edge).
    for (QWidget* up = now != nullptr ? now->parentWidget() : nullptr; up != nullptr; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            if (scroll->widget() != nullptr && scroll->widget()->isAncestorOf(now)) scroll->ensureWidgetVisible(now);
            break;
        }
    for (const auto& entry : panels_)
        for (const auto& control : entry.second->controls)
            if (control.second.widget != nullptr && control.second.widget == now) {
                ToolkitRecordFocus(entry.first, control.first);
                return;
            }
    ToolkitRecordFocus(0, 0);
}

void QtToolkitView::buildPanel(int panel) {
    PanelResource resource;
    if (!ToolkitPanelResource(panel, &resource)) return;
    QString path = uiFolder_ + QString::fromStdString(resource.name) + QLatin1String(".ui");
    QFile file(path);
    PanelLoader loader;
    QWidget* root = file.open(QIODevice::ReadOnly) ? loader.load(&file, nullptr) : nullptr;
    if (root == nullptr) {
        fprintf(stderr, "ventrik: cannot build the panel %s: %s\n", path.toLocal8Bit().constData(),
                file.isOpen() ? loader.errorString().toLocal8Bit().constData() : "file not found");
        brokenPanels_.insert(panel);
        return;
    }
    root->hide();
    if (root->windowTitle().isEmpty()) root->setWindowTitle(QString::fromStdString(resource.title));
    // The close box only asks: the panel's callback decides what happens.
    root->installEventFilter(new EventHook(root, [panel](QEvent* event) {
        if (event->type() != QEvent::Close) return false;
        event->ignore();
        ToolkitFireEvent(panel, 0, EVENT_CLOSE);
        return true;
    }));
    // A window may ask in its panel file to take files dropped on it, its text fields
    // too: dropped there, a file's path replaces the field's text, where the field would
    // insert its URL into the text.
    if (root->property("acceptFileDrops").toBool()) {
        root->setAcceptDrops(true);
        root->installEventFilter(
            new EventHook(root, [this, panel, root](QEvent* event) { return takeDrop(panel, root, root, event); }));
        for (QLineEdit* field : root->findChildren<QLineEdit*>())
            field->installEventFilter(new EventHook(
                field, [this, panel, root, field](QEvent* event) { return takeDrop(panel, root, field, event); }));
    }
    // A secondary window may ask in its panel file to take Escape as its close box.
    if (root->property("closeOnEscape").toBool()) {
        auto* escape = new QShortcut(QKeySequence::Cancel, root);
        QObject::connect(escape, &QShortcut::activated, context_, [panel] { ToolkitFireEvent(panel, 0, EVENT_CLOSE); });
    }
    bindPanel(panel, root, true);
}

namespace {

// The widgets that carry a control identifier, without those on the pages of the
// panel's tab control (the pages are panels of their own).
void collectControls(QWidget* parent, int tabControlId, std::vector<QWidget*>& found, QTabWidget*& tabs) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        QVariant id = widget->property("ctrlId");
        if (id.isValid()) found.push_back(widget);
        auto* tabWidget = qobject_cast<QTabWidget*>(widget);
        if (tabWidget != nullptr && id.isValid() && id.toInt() == tabControlId) {
            tabs = tabWidget;
            continue;
        }
        collectControls(widget, tabControlId, found, tabs);
    }
}

}  // namespace

namespace {

std::vector<std::string> droppedPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        QByteArray path = url.toLocalFile().toUtf8();
        paths.emplace_back(path.constData(), path.size());
    }
    return paths;
}

}  // namespace

bool QtToolkitView::takeDrop(int panel, QWidget* root, QWidget* receiver, QEvent* event) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (droppedPaths(drag->mimeData()).empty()) return false;
        drag->acceptProposedAction();
        return true;
    }
    if (event->type() != QEvent::Drop) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    std::vector<std::string> paths = droppedPaths(drop->mimeData());
    if (paths.empty()) return false;
    drop->acceptProposedAction();
    int targetPanel = 0;
    int targetControl = 0;
    QWidget* under = receiver == root ? root->childAt(drop->position().toPoint()) : receiver;
    for (QWidget* hit = under; hit != nullptr && targetControl == 0; hit = hit->parentWidget()) {
        for (const auto& entry : panels_)
            for (const auto& control : entry.second->controls)
                if (control.second.widget == hit) {
                    targetPanel = entry.first;
                    targetControl = control.first;
                }
    }
    ToolkitDropFiles(panel, paths, targetPanel, targetControl);
    return true;
}

void QtToolkitView::bindPanel(int panel, QWidget* root, bool topLevel) {
    PanelState state;
    if (!ToolkitPanel(panel, &state)) return;
    auto widgets = std::make_unique<PanelWidgets>();
    widgets->root = root;
    widgets->topLevel = topLevel;
    PanelWidgets* bound = widgets.get();
    panels_[panel] = std::move(widgets);

    std::vector<QWidget*> found;
    QTabWidget* tabs = nullptr;
    collectControls(root, state.tabControlId, found, tabs);
    for (QWidget* widget : found) bindControl(panel, widget->property("ctrlId").toInt(), widget);

    for (int id : state.controlIds) {
        if (bound->controls.count(id)) continue;
        ControlState control;
        ToolkitControl(panel, id, &control);
        if (control.kind != CTRL_TIMER) {
            fprintf(stderr, "ventrik: panel %s has no widget for control %d (%s)\n", state.name.c_str(), id,
                    control.name.c_str());
            continue;
        }
        Bound& timer = bound->controls[id];
        timer.panel = panel;
        timer.control = id;
        timer.kind = CTRL_TIMER;
        timer.timer = new QTimer(root);
        timer.timer->setInterval(static_cast<int>(std::lround(control.interval * 1000.0)));
        QObject::connect(timer.timer, &QTimer::timeout, context_, [panel, id] {
            if (operable(panel, id)) ToolkitFireEvent(panel, id, EVENT_TIMER_TICK);
        });
        if (control.interval > 0.0) timer.timer->start();
    }

    if (tabs != nullptr) {
        for (size_t i = 0; i < state.tabPages.size() && static_cast<int>(i) < tabs->count(); ++i) {
            bindPanel(state.tabPages[i], tabs->widget(static_cast<int>(i)), false);
            bound->pages.push_back(state.tabPages[i]);
        }
    }
    refreshPanel(panel, true);
}

namespace {

// A note that asks in its panel file for `reservedLines` keeps room for that many wrapped
// lines whether it shows text or not, and never asks for more width: nothing around it
// moves when its text comes, goes or grows.
void reserveLines(QWidget* widget) {
    int lines = widget->property("reservedLines").toInt();
    auto* label = qobject_cast<QLabel*>(widget);
    if (lines <= 0 || label == nullptr) return;
    label->setWordWrap(true);
    label->setAlignment(label->alignment() | Qt::AlignTop);
    QMargins margins = label->contentsMargins();
    int height = lines * label->fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * label->margin();
    label->setFixedHeight(height);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

}  // namespace

void QtToolkitView::bindControl(int panel, int control, QWidget* widget) {
    ControlState state;
    if (!ToolkitControl(panel, control, &state)) {
        fprintf(stderr, "ventrik: widget %s carries the unknown control id %d\n",
                widget->objectName().toLocal8Bit().constData(), control);
        return;
    }
    if (widget->objectName().toStdString() != state.name)
        fprintf(stderr, "ventrik: control %d is named %s in the panel file, %s in the program\n", control,
                widget->objectName().toLocal8Bit().constData(), state.name.c_str());
    Bound& bound = panels_[panel]->controls[control];
    bound.panel = panel;
    bound.control = control;
    bound.kind = state.kind;
    bound.widget = widget;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) bound.designerCaption = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) bound.designerCaption = label->text();
    bound.designerToolTip = widget->toolTip();
    bound.designerStyleSheet = widget->styleSheet();
    reserveLines(widget);
    connectUserActions(bound);
}

void QtToolkitView::deliver(int panel, int control, std::initializer_list<int> events) {
    for (int event : events) ToolkitFireEvent(panel, control, event);
}

void QtToolkitView::connectUserActions(Bound& bound) {
    const int panel = bound.panel;
    const int control = bound.control;
    QWidget* widget = bound.widget;
    switch (bound.kind) {
        case CTRL_COMMAND_BUTTON:
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                QObject::connect(button, &QAbstractButton::clicked, context_, [this, panel, control] {
                    if (operable(panel, control)) deliver(panel, control, {EVENT_LEFT_CLICK, EVENT_COMMIT});
                });
            }
            break;
        case CTRL_TOGGLE:
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                button->setCheckable(true);
                QObject::connect(button, &QAbstractButton::clicked, context_, [this, panel, control](bool checked) {
                    if (!operable(panel, control)) {
                        refreshControl(panel, control, false);
                        return;
                    }
                    ToolkitRecordUserValue(panel, control, checked ? 1 : 0);
                    deliver(panel, control, {EVENT_VAL_CHANGED, EVENT_COMMIT});
                });
            }
            break;
        case CTRL_RING:
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), context_,
                                 [this, panel, control](int index) {
                                     if (!operable(panel, control)) {
                                         refreshControl(panel, control, false);
                                         return;
                                     }
                                     ToolkitRecordUserIndex(panel, control, index);
                                     deliver(panel, control, {EVENT_VAL_CHANGED, EVENT_COMMIT});
                                 });
                // The open list is reported, so that nothing rebuilds it under the user's keys.
                if (QWidget* popup = combo->view()->parentWidget()) {
                    popup->installEventFilter(new EventHook(popup, [panel, control](QEvent* event) {
                        if (event->type() == QEvent::Show) ToolkitRecordListOpen(panel, control, true);
                        if (event->type() == QEvent::Hide) ToolkitRecordListOpen(panel, control, false);
                        return false;
                    }));
                }
                // A plain click on the list counts too: it takes the item shown.
                combo->installEventFilter(new EventHook(combo, [this, panel, control](QEvent* event) {
                    if (event->type() == QEvent::MouseButtonPress &&
                        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && operable(panel, control))
                        deliver(panel, control, {EVENT_LEFT_CLICK});
                    return false;
                }));
            }
            break;
        case CTRL_STRING:
            if (auto* line = qobject_cast<QLineEdit*>(widget)) {
                // Only what the user typed is recorded: an untouched field is never written
                // back, so bytes that do not survive the round trip through the widget (a
                // pre-string byte that is no UTF-8) stay as they are.
                auto commit = [this, panel, control, line](bool byReturn) {
                    if (!operable(panel, control)) {
                        refreshControl(panel, control, true);
                        return;
                    }
                    if (line->isModified()) {
                        line->setModified(false);
                        QByteArray text = line->text().toUtf8();
                        ToolkitRecordUserText(panel, control, std::string(text.constData(), text.size()));
                        deliver(panel, control, {EVENT_COMMIT});
                    } else if (byReturn) {
                        deliver(panel, control, {EVENT_COMMIT});
                    }
                };
                // Each edit is recorded and reported at once (EVENT_VAL_CHANGED), so a callback
                // can comment on the text while it is typed; it counts on commit.
                QObject::connect(line, &QLineEdit::textEdited, context_, [this, panel, control](const QString& text) {
                    if (!operable(panel, control)) return;
                    QByteArray bytes = text.toUtf8();
                    ToolkitRecordUserText(panel, control, std::string(bytes.constData(), bytes.size()));
                    deliver(panel, control, {EVENT_VAL_CHANGED});
                });
                QObject::connect(line, &QLineEdit::returnPressed, context_, [commit] { commit(true); });
                QObject::connect(line, &QLineEdit::editingFinished, context_, [commit] { commit(false); });
            }
            break;
        case CTRL_NUMERIC:
            if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
                spin->setKeyboardTracking(false);  // typed digits count on Enter or focus loss
                // ...but the model knows at once what the field shows, so the logic can take
                // a typed number that was not confirmed (a button's access key pressed while
                // typing), as it takes a typed text.
                if (auto* edit = spin->findChild<QLineEdit*>()) {
                    QObject::connect(edit, &QLineEdit::textEdited, context_, [panel, control, spin] {
                        bool number = false;
                        int value = spin->locale().toInt(spin->cleanText(), &number);
                        if (number && value >= spin->minimum() && value <= spin->maximum() && operable(panel, control))
                            ToolkitRecordUserValue(panel, control, value);
                    });
                }
                QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), context_,
                                 [this, panel, control](int value) {
                                     if (!operable(panel, control)) {
                                         refreshControl(panel, control, false);
                                         return;
                                     }
                                     ToolkitRecordUserValue(panel, control, value);
                                     deliver(panel, control, {EVENT_VAL_CHANGED, EVENT_COMMIT});
                                 });
            }
            break;
        default: break;
    }
}

void QtToolkitView::refreshPanel(int panel, bool all) {
    auto p = panels_.find(panel);
    if (p == panels_.end()) return;
    std::vector<int> ids;
    for (const auto& entry : p->second->controls) ids.push_back(entry.first);
    for (int id : ids) refreshControl(panel, id, all);
}

void QtToolkitView::refreshControl(int panel, int control, bool textToo) {
    Bound* bound = find(panel, control);
    if (bound == nullptr) return;
    ControlState state;
    if (!ToolkitControl(panel, control, &state)) return;
    if (bound->timer) {
        if (state.dimmed == bound->timer->isActive()) state.dimmed ? bound->timer->stop() : bound->timer->start();
        return;
    }
    QWidget* widget = bound->widget;
    if (widget == nullptr) return;
    if (widget->isEnabled() == state.dimmed) widget->setEnabled(!state.dimmed);
    if (widget->isHidden() == state.visible) widget->setVisible(state.visible);
    QString toolTip = state.toolTip.empty() ? bound->designerToolTip : fromModel(state.toolTip);
    if (widget->toolTip() != toolTip) widget->setToolTip(toolTip);
    QString styleSheet = bound->designerStyleSheet;
    if (state.textColor >= 0) styleSheet += QStringLiteral("color: #%1;").arg(state.textColor, 6, 16, QLatin1Char('0'));
    if (widget->styleSheet() != styleSheet) widget->setStyleSheet(styleSheet);
    const QSignalBlocker blocker(widget);  // what the program sets fires no callback

    switch (state.kind) {
        case CTRL_COMMAND_BUTTON:
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                QString caption = captionFor(bound->designerCaption, fromModel(state.label));
                if (button->text() != caption) button->setText(caption);
            }
            break;
        case CTRL_TOGGLE:
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                if (button->isChecked() != (state.value != 0)) button->setChecked(state.value != 0);
                if (!state.label.empty()) {
                    QString caption = captionFor(bound->designerCaption, fromModel(state.label));
                    if (button->text() != caption) button->setText(caption);
                }
            }
            break;
        case CTRL_RING:
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                // Rebuilt only when the items differ, so an open list is not disturbed by the
                // 2-second refresh that finds the same ports again.
                bool same = combo->count() == static_cast<int>(state.items.size());
                for (int i = 0; same && i < combo->count(); ++i)
                    same = combo->itemText(i) == fromModel(state.items[i].label) &&
                           combo->itemData(i).toInt() == state.items[i].value;
                if (!same) {
                    combo->clear();
                    for (const ListItem& item : state.items) combo->addItem(fromModel(item.label), item.value);
                }
                int index = state.index < combo->count() ? state.index : -1;
                if (combo->currentIndex() != index) combo->setCurrentIndex(index);
            }
            break;
        case CTRL_STRING:
            if (auto* line = qobject_cast<QLineEdit*>(widget)) {
                int limit = state.maxLength > 0 ? state.maxLength : 32767;
                if (line->maxLength() != limit) line->setMaxLength(limit);
                QString text = fromModel(state.text);
                if (textToo && line->text() != text) {
                    // The end shows where the text does not fit: a path's file name.
                    line->setText(text);
                    line->end(false);
                }
            }
            break;
        case CTRL_NUMERIC:
            if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
                // A number typed and not yet confirmed is in the model already: the field
                // keeps the text as it is being typed.
                bool number = false;
                int shown = spin->locale().toInt(spin->cleanText(), &number);
                if (spin->value() != state.value && !(number && shown == state.value)) spin->setValue(state.value);
            }
            break;
        case CTRL_LED:
            if (auto* led = dynamic_cast<StatusLed*>(widget)) {
                led->setOn(state.value != 0);
                led->setOnColor(QColor::fromRgb(static_cast<QRgb>(state.onColor)));
                led->setLabel(fromModel(state.label));
            }
            break;
        case CTRL_SLIDE:
            if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
                bar->setRange(0, 100);
                int value = static_cast<int>(std::lround(state.number));
                if (bar->value() != value) bar->setValue(value);
                QString format = state.label.empty() ? QStringLiteral("%p %") : fromModel(state.label);
                if (bar->format() != format) bar->setFormat(format);
            }
            break;
        case CTRL_TEXT_BOX:
            if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
                const std::string& now = state.lineTimes ? state.shownText : state.text;
                const std::string& shown = bound->shownText;
                if (now.size() >= shown.size() && now.compare(0, shown.size(), shown) == 0) {
                    if (now.size() > shown.size()) {
                        // Append only the new text, and follow it when the view was at the end.
                        QScrollBar* scroll = box->verticalScrollBar();
                        bool atEnd = scroll->value() == scroll->maximum();
                        QTextCursor cursor(box->document());
                        cursor.movePosition(QTextCursor::End);
                        cursor.insertText(fromModel(now.substr(shown.size())));
                        if (atEnd) scroll->setValue(scroll->maximum());
                    }
                } else {
                    box->setPlainText(fromModel(now));
                }
                bound->shownText = now;
            }
            break;
        case CTRL_TEXT_MESSAGE:
            // An empty text shows what the panel file holds (the help text lives there).
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                QString text = state.text.empty() ? bound->designerCaption : fromModel(state.text);
                if (label->text() != text) label->setText(text);
            } else if (auto* browser = qobject_cast<QTextBrowser*>(widget)) {
                if (!state.text.empty()) browser->setPlainText(fromModel(state.text));
            }
            break;
        default: break;
    }
}

void QtToolkitView::discardPanel(int panel) {
    auto p = panels_.find(panel);
    if (p == panels_.end()) return;
    for (int page : p->second->pages) panels_.erase(page);
    QPointer<QWidget> root = p->second->root;
    bool topLevel = p->second->topLevel;
    panels_.erase(p);
    if (root && topLevel) {
        root->hide();
        root->deleteLater();  // the discard may come from inside one of its own signals
    }
}

void QtToolkitView::discardAllWidgets() {
    std::vector<QPointer<QWidget>> roots;
    for (auto& entry : panels_)
        if (entry.second->topLevel && entry.second->root) roots.push_back(entry.second->root);
    panels_.clear();
    brokenPanels_.clear();
    for (auto& root : roots) delete root.data();
    std::lock_guard<std::mutex> guard(dirtyLock_);
    dirty_.clear();
}

int QtToolkitView::runEventLoop() {
    if (quitPending_) {
        quitPending_ = false;
        return quitCode_;
    }
    QEventLoop loop;
    loops_.push_back(&loop);
    int code = loop.exec();
    loops_.pop_back();
    return code;
}

void QtToolkitView::quitEventLoop(int code) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            context_, [this, code] { quitEventLoop(code); }, Qt::QueuedConnection);
        return;
    }
    if (!loops_.empty()) {
        loops_.back()->exit(code);
    } else {
        quitPending_ = true;
        quitCode_ = code;
    }
}

void QtToolkitView::post(std::function<void()> function) {
    QMetaObject::invokeMethod(context_, std::move(function), Qt::QueuedConnection);
}

void QtToolkitView::processEvents() {
    if (onGuiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

namespace {

// The dialogue's detail view gives every column the width of its longest text once the
// folder is read, and the dialogue grows (within the screen) until all columns show
// side by side, so names, sizes and dates are not cut.
void fitColumnsToText(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (view == nullptr || model == nullptr) return;
    QPointer<QTreeView> tree = view;
    QPointer<QFileDialog> window = &dialog;
    auto fit = [tree, window] {
        if (!tree || !window) return;
        int needed = 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
        for (int column = 0; column < tree->header()->count(); ++column) {
            if (tree->isColumnHidden(column)) continue;
            tree->resizeColumnToContents(column);
            needed += tree->columnWidth(column);
        }
        int missing = needed - tree->width();
        if (missing <= 0) return;
        QScreen* screen = window->screen();
        int widest = screen ? screen->availableGeometry().width() : window->width() + missing;
        window->resize(std::min(window->width() + missing, widest), window->height());
    };
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [fit] { QTimer::singleShot(0, fit); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view, [fit] { QTimer::singleShot(0, fit); });
}

QWidget* dialogParent() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->isWindow() && qobject_cast<QDialog*>(widget) == nullptr) return widget;
    return nullptr;
}

}  // namespace

int QtToolkitView::confirmPopup(const std::string& title, const std::string& message, const std::string& yesLabel,
                                const std::string& noLabel) {
    QString caption = fromModel(title);
    QString text = fromModel(message);
    QString yes = fromModel(yesLabel);
    QString no = fromModel(noLabel);
    int answer = 0;
    auto ask = [&] {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, dialogParent());
        QPushButton* yesButton = box.addButton(yes, QMessageBox::YesRole);
        QPushButton* noButton = box.addButton(no, QMessageBox::NoRole);
        box.setDefaultButton(noButton);
        box.setEscapeButton(noButton);
        box.exec();
        answer = box.clickedButton() == yesButton ? 1 : 0;
    };
    if (onGuiThread())
        ask();
    else
        QMetaObject::invokeMethod(context_, ask, Qt::BlockingQueuedConnection);
    return answer;
}

void QtToolkitView::messagePopup(const std::string& title, const std::string& message) {
    QString caption = fromModel(title);
    QString text = fromModel(message);
    // The program's message boxes tell of a failure (a port that cannot be opened, a log
    // that cannot be written): they carry the error icon.
    auto show = [caption, text] {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, dialogParent());
        box.exec();
    };
    // From the worker the box is shown by the GUI thread, and the worker waits for the user.
    if (onGuiThread())
        show();
    else
        QMetaObject::invokeMethod(context_, show, Qt::BlockingQueuedConnection);
}

int QtToolkitView::fileSelect(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                              const std::string& patternList, bool save, std::string& path) {
    return chooseFile(title, directory, defaultPattern, patternList, save ? FileTo::Write : FileTo::Read, path);
}

int QtToolkitView::fileSelectToAppend(const std::string& title, const std::string& directory,
                                      const std::string& defaultPattern, const std::string& patternList,
                                      std::string& path) {
    return chooseFile(title, directory, defaultPattern, patternList, FileTo::Append, path);
}

int QtToolkitView::chooseFile(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                              const std::string& patternList, FileTo use, std::string& path) {
    const bool save = use != FileTo::Read;
    int result = VAL_NO_FILE_SELECTED;
    auto ask = [&] {
        size_t shownFirst = 0;
        QStringList filters;
        for (const FileFilter& filter : FileDialogFilters(defaultPattern, patternList, &shownFirst)) {
            QStringList patterns;
            for (const std::string& pattern : filter.patterns) patterns << fromModel(pattern);
            filters << fromModel(filter.name) + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) +
                           QLatin1Char(')');
        }
        QString first = fromModel(defaultPattern);
        // A default without a wildcard is the name the dialogue suggests, not a pattern.
        bool suggestedName = !first.isEmpty() && !first.contains(QLatin1Char('*')) && !first.contains(QLatin1Char('?'));
        QString shown = filters.isEmpty() ? QString() : filters[static_cast<int>(shownFirst)];
        filters << QStringLiteral("All files (*)");
        QFileDialog dialog(dialogParent(), fromModel(title), fromModel(directory));
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        if (use == FileTo::Append) {
            // The file is added to, never replaced: no question about replacing it.
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
            dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        }
        dialog.setNameFilters(filters);
        dialog.setViewMode(QFileDialog::Detail);
        fitColumnsToText(dialog);
        if (suggestedName) dialog.selectFile(first);
        if (!shown.isEmpty()) dialog.selectNameFilter(shown);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        QByteArray chosen = dialog.selectedFiles().first().toUtf8();
        path.assign(chosen.constData(), chosen.size());
        result = QFileInfo::exists(dialog.selectedFiles().first()) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
    };
    if (onGuiThread())
        ask();
    else
        QMetaObject::invokeMethod(context_, ask, Qt::BlockingQueuedConnection);
    return result;
}

// ------------------------------------------------------------ installation

int InitQtToolkit(int argc, char** argv, const char* uiFolder) {
    if (QApplication::instance() == nullptr) {
        // Without a display Qt would abort the process; report it as a failed start.
        bool platformGiven = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
        for (int i = 1; i < argc; ++i)
            if (QByteArray(argv[i]) == "-platform") platformGiven = true;
        if (!platformGiven && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            fprintf(stderr, "ventrik_gui: no display found (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
            return 0;
        }
        // QApplication keeps a reference to argc for its whole life.
        static int applicationArgc;
        applicationArgc = argc;
        new QApplication(applicationArgc, argv);
        ownApplication = true;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QString folder = QString::fromUtf8(uiFolder);
    if (installedView && installedView->uiFolder() != folder) {
        SetToolkitView(nullptr);
        installedView.reset();
    }
    if (!installedView) installedView = std::make_unique<QtToolkitView>(folder);
    SetToolkitView(installedView.get());
    return 1;
}

QtToolkitView* CurrentQtToolkitView() { return installedView.get(); }

void ShutdownQtToolkit() {
    SetToolkitView(nullptr);
    installedView.reset();
    if (ownApplication) {
        delete QApplication::instance();
        ownApplication = false;
    }
}

namespace {

int signalPipe[2] = {-1, -1};
std::function<void()> signalAction;

// A termination asks for the end now: an open message box or file dialogue is closed as
// its Cancel or close box would close it, and the action runs once no modal window is
// left (inside a message box the worker waits for, a quit that waits for the worker could
// never finish).
void runSignalAction() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(20, QCoreApplication::instance(), runSignalAction);
        return;
    }
    if (signalAction) signalAction();
}

void onTerminationSignal(int) {
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

void QtOnTerminationSignals(std::function<void()> action) {
    signalAction = std::move(action);
    if (signalPipe[0] >= 0) return;
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[64];
        while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        runSignalAction();
    });
    struct sigaction handler = {};
    handler.sa_handler = onTerminationSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    sigaction(SIGINT, &handler, nullptr);
    sigaction(SIGTERM, &handler, nullptr);
}

bool QtGrabPanel(int panel, const QString& file) {
    QtToolkitView* view = CurrentQtToolkitView();
    QWidget* widget = view ? view->panelWidget(panel) : nullptr;
    if (widget == nullptr) return false;
    return widget->grab().save(file, "PNG");
}
