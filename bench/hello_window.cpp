// The reference for the window benchmarks: a plain Qt Widgets window with a label, a
// line of text, a list and two buttons, and nothing behind them.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("hello window");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("A plain window"));
    layout->addWidget(new QLineEdit("some text"));
    auto* list = new QComboBox;
    list->addItems({"one", "two", "three"});
    layout->addWidget(list);
    layout->addWidget(new QPushButton("OK"));
    auto* quit = new QPushButton("Quit");
    QObject::connect(quit, &QPushButton::clicked, &app, &QApplication::quit);
    layout->addWidget(quit);
    window.resize(400, 300);
    window.show();
    return app.exec();
}
