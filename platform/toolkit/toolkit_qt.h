// The toolkit's Qt 6 Widgets backend. Panels are built from Designer files found in the
// program's embedded Qt resources; every control widget there carries its identifier as
// the dynamic property `ctrlId` and its callback's name as objectName, so the layout can
// be redesigned in Designer without touching code.
//
// The model (toolkit_model.cpp) stays the single source of truth: a widget is always
// refreshed FROM the model, on the GUI thread. Changes made on another thread only mark
// the control as dirty and post one refresh; as a refresh reads the model's state of the
// moment, the widgets converge whatever the order. User actions are recorded in the model
// first, then delivered to the bound callback.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/toolkit/toolkit_model.h"

class QEvent;
class QEventLoop;
class QObject;
class QTimer;

// The status lamp: a round light in its on-colour (grey when off) with its label beside
// it. In Designer: a QWidget promoted to the class StatusLed.
class StatusLed : public QWidget {
public:
    explicit StatusLed(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    void setOnColor(const QColor& color);
    QColor onColor() const { return onColor_; }
    void setLabel(const QString& label);
    QString label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
    QColor onColor_{0, 200, 0};
    QString label_;
};

class QtToolkitView : public ToolkitView {
public:
    // `uiFolder` is where the Designer files lie, e.g. ":/ventrik_gui/"; panel resource
    // "mainPanel" is built from uiFolder + "mainPanel.ui". Construct on the GUI thread,
    // after the application object.
    explicit QtToolkitView(const QString& uiFolder);
    ~QtToolkitView() override;

    void changed(const ToolkitChange& change) override;
    int runEventLoop() override;
    void quitEventLoop(int code) override;
    void post(std::function<void()> function) override;
    void processEvents() override;
    void messagePopup(const std::string& title, const std::string& message) override;
    int confirmPopup(const std::string& title, const std::string& message, const std::string& yesLabel,
                     const std::string& noLabel) override;
    int fileSelect(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                   const std::string& patternList, bool save, std::string& path) override;
    int fileSelectToAppend(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                           const std::string& patternList, std::string& path) override;

    // The window or tab page that shows a panel, and the widget of a control (null when
    // unknown). GUI thread only.
    QWidget* panelWidget(int panel) const;
    QWidget* controlWidget(int panel, int control) const;
    QTimer* timer(int panel, int control) const;
    const QString& uiFolder() const { return uiFolder_; }
    // Deletes every widget built so far (between runs in one process).
    void discardAllWidgets();

private:
    struct Bound;
    struct PanelWidgets;
    enum class FileTo { Read, Write, Append };

    int chooseFile(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                   const std::string& patternList, FileTo use, std::string& path);

    bool onGuiThread() const;
    void apply(const ToolkitChange& change);
    void buildPanel(int panel);
    void bindPanel(int panel, QWidget* root, bool topLevel);
    void bindControl(int panel, int control, QWidget* widget);
    void discardPanel(int panel);
    void showPanel(int panel, int anchorPanel);
    void focusControl(int panel, int control);
    void scrollToEnd(int panel, int control);
    void recordFocus(QWidget* now);
    void refreshPanel(int panel, bool all);
    void refreshControl(int panel, int control, bool textToo);
    void refreshDirty();
    void connectUserActions(Bound& bound);
    Bound* find(int panel, int control);
    void deliver(int panel, int control, std::initializer_list<int> events);
    // Files dragged over or dropped on a top-level panel's window, or on `receiver` in it;
    // true when the event was taken.
    bool takeDrop(int panel, QWidget* root, QWidget* receiver, QEvent* event);

    QString uiFolder_;
    QObject* context_;  // lives on the GUI thread; queued calls go through it
    std::map<int, std::unique_ptr<PanelWidgets>> panels_;
    std::set<int> brokenPanels_;  // loaded, but their panel file could not be built
    std::vector<QEventLoop*> loops_;
    bool quitPending_ = false;
    int quitCode_ = 0;

    std::mutex dirtyLock_;
    std::map<std::pair<int, int>, bool> dirty_;  // (panel, control) -> text changed too
    bool refreshPosted_ = false;
};

// Creates the application object (once per process; an existing one is reused) and
// installs a QtToolkitView that loads the panels from `uiFolder`. Returns 1, or 0 when
// the window system cannot be used.
int InitQtToolkit(int argc, char** argv, const char* uiFolder);
// The installed Qt view, or null.
QtToolkitView* CurrentQtToolkitView();
// Removes the view and every widget (before the program ends).
void ShutdownQtToolkit();

// Runs `action` on the GUI thread whenever SIGINT or SIGTERM arrives (a self-pipe read
// by a socket notifier), once the message boxes and dialogues open then are closed (as
// their Cancel would). Call after InitQtToolkit.
void QtOnTerminationSignals(std::function<void()> action);

// Writes a picture of the panel's window to `file` (PNG). False on failure.
bool QtGrabPanel(int panel, const QString& file);
