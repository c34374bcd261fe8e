// The hex file fields before programming: the facts of a chosen file and why one will
// not load, the dialogue's start folder, files dropped on the window, and paths too long
// to keep.
#include <sys/stat.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "image/hex_image.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/ventrik_gui_ids.h"

namespace {

// The fallback text keeps a missing or wrong widget apart from an empty label. Otherwise a test
// that expects no facts would pass on a control that is not there.
QString labelText(QWidget* widget) {
    auto* label = qobject_cast<QLabel*>(widget);
    return label ? label->text() : QString("(no label)");
}

int textColor(int control) {
    // Starts at a value that is neither of the colours tested, -1 for normal text and 0xC00000 for
    // red, so a read that leaves it untouched cannot pass for one of them.
    int color = -2;
    GetCtrlAttribute(tabPanelHandle, control, ATTR_TEXT_COLOR, &color);
    return color;
}

// Drops `paths` on `target` as a file manager would.
void dropFiles(QWidget* target, const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    QWidget* window = target->window();
    // The events go to the top-level window with the target's centre in window coordinates, so the
    // window itself has to work out which field lies under the pointer. The fixture's dropOn sends
    // them straight to the widget instead.
    QPoint at = target->mapTo(window, target->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    // The events only point at the data, so it is freed after both have been handled.
    delete data;
}

// A file whose path is longer than the 1023 bytes a path setting keeps.
std::string fileWithLongPath(const std::string& root) {
    std::string path = root;
    // Each turn adds 201 characters, a slash and a 200-letter name. A root of 60 characters grows
    // to 1065 after five turns and to 1266 after the sixth, well over the limit of 1023. One name
    // of that length would not do, as file systems commonly allow 255 bytes for a single name.
    while (path.size() < 1100) {
        path += "/" + std::string(200, 'd');
        mkdir(path.c_str(), 0700);
    }
    path += "/long.hex";
    FILE* file = fopen(path.c_str(), "w");
    if (file) {
        fputs(":00000001FF\n", file);
        fclose(file);
    }
    return path;
}

}  // namespace

using HexFileTest = GuiTest;

// The width a tree view's column needs for its widest text (protected in the view).
struct ColumnHint : QTreeView {
    using QTreeView::sizeHintForColumn;
};
// The using-declaration makes the name accessible, but the member still belongs to QTreeView, so
// this pointer has QTreeView's type. It can therefore be applied to the dialogue's own tree view,
// which is not a ColumnHint, without any cast.
int (QTreeView::*const widestText)(int) const = &ColumnHint::sizeHintForColumn;

TEST_F(HexFileTest, AChosenFileShowsItsFactsAndOneThatWillNotLoadSaysWhyInRed) {
    const std::string flash = exampleFile("blink-flash.hex");
    home.writeFile("broken.hex", ":020000000102FB\n:02000200AABBFF\n:00000001FF\n");
    HexImage* image = createHexImage();
    eraseHexImage(image);
    ASSERT_EQ(loadHexFile(flash.c_str(), image, nullptr), kHexLoadLoaded);
    // Loaded here independently of the window, so the facts it shows are checked against the image
    // and not against numbers written into the test.
    const unsigned highest = image->highestAddress;
    releaseHexImage(image);
    // Data records of 16 bytes, rounded up, plus the end record. 100 bytes give 115 / 16 = 7 data
    // lines and 8 in all; 2 bytes give 1 and 2.
    const unsigned lines = (highest + 15) / 16 + 1;  // far below 64 KiB: no segment line
    startSim();
    runWindow([&] {
        QWidget* facts = pageWidget(CTRL_FLASH_FACTS);
        EXPECT_TRUE(labelText(facts).isEmpty());
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        char range[32];
        // highestAddress is one past the last byte, so the last address shown is one less. The
        // dash takes three bytes in UTF-8, which leaves this text far inside the 32-byte buffer
        // when the address has four digits.
        snprintf(range, sizeof range, "0x0000\u20130x%04X", highest - 1);
        QString text = labelText(facts);
        EXPECT_TRUE(text.startsWith(QString("blink-flash.hex: %1 bytes, %2, %3 record lines, about ")
                                        .arg(highest)
                                        .arg(QString::fromUtf8(range))
                                        .arg(lines)))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(" at 19200 baud")) << text.toStdString();
        EXPECT_EQ(textColor(CTRL_FLASH_FACTS), -1);
        // At 19200 baud a 44-character line takes 8 ms + 23 ms, and its XON 0.5 ms.
        QRegularExpressionMatch about = QRegularExpression("about ([0-9.]+) (ms|s) at").match(text);
        ASSERT_TRUE(about.hasMatch()) << text.toStdString();
        // The estimate is shown in ms or s depending on its size, so the number is brought to
        // seconds before it is compared.
        double seconds = about.captured(1).toDouble() / (about.captured(2) == "ms" ? 1000.0 : 1.0);
        // The 45 characters are the 44 of a full line and the XON, at ten bits each: 45 * 10 /
        // 19200 is 23.4 ms, or 31.4 ms a line with the 8 ms. For 10 lines that makes 0.314 s, give
        // or take 0.106 s. The tolerance covers rounding in the text and lines shorter than a full
        // record.
        EXPECT_NEAR(seconds, lines * (0.008 + 45 * 10.0 / 19200), 0.1 + lines * 0.0006);

        // The estimate follows the baud rate.
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        QComboBox* rates = pageList(CTRL_SELECT_BAUDRATE);
        rates->setFocus();
        // Home goes to the first rate in the list and Down to the second, which is 115200. The
        // setting is checked next, so a changed order in the list shows up here.
        QTest::keyClick(rates, Qt::Key_Home);
        QTest::keyClick(rates, Qt::Key_Down);
        EXPECT_EQ(selectedBaudrate, 115200);
        EXPECT_TRUE(labelText(facts).endsWith(" at 115200 baud")) << labelText(facts).toStdString();

        // A file rebuilt after it was chosen: the facts follow it.
        home.writeFile("blink-flash.hex", ":020000000102FB\n:00000001FF\n");
        // No key or click follows the rewrite, so the window has to notice the new contents by
        // itself within the three seconds.
        EXPECT_TRUE(waitUntil(
            [&] { return labelText(facts).startsWith("blink-flash.hex: 2 bytes, 0x0000\u20130x0001, 2 record lines"); },
            3))
            << labelText(facts).toStdString();

        QWidget* eepromFacts = pageWidget(CTRL_EEPROM_FACTS);
        typeInto(pageEntry(CTRL_STRING_EEPROM_HEXFILE), QString::fromStdString(home.file("broken.hex")));
        EXPECT_EQ(labelText(eepromFacts), "broken.hex: checksum error at line 2: this file will not be sent.");
        EXPECT_EQ(textColor(CTRL_EEPROM_FACTS), 0xC00000);
        // A path that cannot be opened is still entered and confirmed like any other; only the
        // facts line tells the user, in the same red as a damaged file.
        typeInto(pageEntry(CTRL_STRING_EEPROM_HEXFILE), QString::fromStdString(home.file("missing.hex")));
        EXPECT_EQ(labelText(eepromFacts), "missing.hex: cannot open this file: No such file or directory.");
        EXPECT_EQ(textColor(CTRL_EEPROM_FACTS), 0xC00000);
        typeInto(pageEntry(CTRL_STRING_EEPROM_HEXFILE), "");
        EXPECT_TRUE(labelText(eepromFacts).isEmpty());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// Each Browse starts in the folder of its own file or, while its field is empty, of the
// other field's file; the dialogue's columns are as wide as their text.
TEST_F(HexFileTest, TheDialogueStartsInTheFolderOfTheCurrentFileOrOfTheOtherOne) {
    mkdir(home.file("images").c_str(), 0700);
    mkdir(home.file("eeprom").c_str(), 0700);
    home.writeFile("images/app.hex", ":00000001FF\n");
    const std::string longName = "images/firmware-image-with-a-longer-name-2024-11.hex";
    home.writeFile(longName, ":00000001FF\n");
    home.writeFile("eeprom/cal.eep", ":00000001FF\n");
    home.writeFile("eeprom/cal-as-hex.hex", ":00000001FF\n");
    struct Browse {
        const char* name;
        int button;
        std::string flashPath;   // in the settings file
        std::string eepromPath;  // in the settings file
        std::string startsIn;
    };
    // The two paths are what the settings file holds, an empty string being an empty field. Each
    // button is tried once with a file of its own and once with only the other field filled.
    const Browse cases[] = {
        {"EEPROM, its own file", CTRL_BUTTON_SELECT_EEPROM, "", home.file("eeprom/cal.eep"), home.file("eeprom")},
        {"EEPROM, empty: the flash file's folder", CTRL_BUTTON_SELECT_EEPROM, home.file("images/app.hex"), "",
         home.file("images")},
        {"flash, empty: the EEPROM file's folder", CTRL_BUTTON_SELECT_FLASH, "", home.file("eeprom/cal.eep"),
         home.file("eeprom")},
        {"flash, its own file", CTRL_BUTTON_SELECT_FLASH, home.file("images/app.hex"), home.file("eeprom/cal.eep"),
         home.file("images")},
    };
    for (const Browse& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the window starts, because that is when the settings are read. Every case
        // gets a complete window run of its own, while the home folder and its files stay the same
        // throughout the test.
        home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\npathToFlashHexfile = \"" + c.flashPath +
                                              "\"\r\npathToEepromHexfile = \"" + c.eepromPath + "\"\r\n");
        runWindow([&] {
            // Filled by the answer while the dialogue is open and checked after the click has
            // returned, when the dialogue is gone.
            QString startFolder;
            bool columnsFit = false;
            QString cut;
            answerNextDialog([&](QWidget* dialog) {
                auto* tree = dialog->findChild<QTreeView*>("treeView");
                ASSERT_NE(tree, nullptr);
                // Once the folder is read, every column shows its longest text whole.
                // Once the folder is read, every column shows its longest text whole, and all
                // of them side by side without scrolling.
                columnsFit = QTest::qWaitFor(
                    [&] {
                        // The dialogue reads the folder in the background. With no rows yet the
                        // columns could fit trivially, so an empty view counts as not ready.
                        if (tree->model()->rowCount(tree->rootIndex()) == 0) return false;
                        int all = 0;
                        for (int column = 0; column < tree->header()->count(); ++column) {
                            if (tree->isColumnHidden(column)) continue;
                            all += tree->columnWidth(column);
                            // The view's own hint is the width of the widest text in the column. A
                            // column narrower than that would show at least one entry shortened.
                            if (tree->columnWidth(column) < (tree->*widestText)(column)) {
                                // Keeps the title of the column that failed at the latest attempt,
                                // so that a timeout can report which one was too narrow.
                                cut = tree->model()->headerData(column, Qt::Horizontal).toString();
                                return false;
                            }
                        }
                        // Reached only when each visible column fits by itself. From here the one
                        // possible failure is their sum, compared with the viewport because only
                        // that part of the view shows rows.
                        cut = "beyond the view's edge";
                        return all <= tree->viewport()->width();
                    },
                    5000);
                auto* files = qobject_cast<QFileDialog*>(dialog);
                ASSERT_NE(files, nullptr);
                // Read before the dialogue is rejected. Rejecting ends it without a choice, so the
                // waiting click returns and the path in the field stays as it was.
                startFolder = files->directory().absolutePath();
                files->reject();
            });
            click(pageButton(c.button));
            EXPECT_EQ(startFolder.toStdString(), c.startsIn);
            EXPECT_TRUE(columnsFit) << "the column " << cut.toStdString() << " cuts its text";
            click(mainButton(MAIN_BUTTON_EXIT));
        });
    }
}

// The facts follow a path while it is typed, once the typing pauses; the path itself is
// taken only when confirmed.
TEST_F(HexFileTest, TheFactsFollowAPathWhileItIsTyped) {
    const std::string flash = exampleFile("blink-flash.hex");
    runWindow([&] {
        QLineEdit* field = pageEntry(CTRL_STRING_FLASH_HEXFILE);
        QWidget* facts = pageWidget(CTRL_FLASH_FACTS);
        field->setFocus();
        // The keys go in without a Return, so the path is typed but not confirmed. The ending .old
        // makes it name a file that does not exist.
        QTest::keyClicks(field, QString::fromStdString(flash + ".old"));
        EXPECT_TRUE(
            waitUntil([&] { return labelText(facts).startsWith("blink-flash.hex.old: cannot open this file"); }, 2))
            << labelText(facts).toStdString();
        // Four backspaces take off ".old" and leave the path of the real file. The facts must
        // change from the error to the normal line with no confirmation in between.
        for (int i = 0; i < 4; ++i) QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_TRUE(waitUntil([&] { return labelText(facts).contains(" record lines, about "); }, 2))
            << labelText(facts).toStdString();
        EXPECT_EQ(textColor(CTRL_FLASH_FACTS), -1);
        EXPECT_EQ(loadTextSetting(pathToFlashHexfile), "") << "taken before it was confirmed";
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(loadTextSetting(pathToFlashHexfile), flash);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

TEST_F(HexFileTest, FilesDroppedOnTheWindowGoToTheFieldTheirKindOrPlaceNames) {
    const std::string flash = exampleFile("blink-flash.hex");
    // A valid record of four bytes: 04+01+02+03+04 is 0E, and F2 completes it to 0x100. That is
    // why the facts line can say 4 bytes.
    home.writeFile("settings.eep", ":0400000001020304F2\n:00000001FF\n");
    const std::string eep = home.file("settings.eep");
    const std::string longPath = fileWithLongPath(home.file("deep"));
    runWindow([&] {
        // Both files arrive in a single drop on the window as a whole, not on one of the path
        // fields, so their endings must decide: .hex goes to flash and .eep to the EEPROM.
        dropFiles(mainWindow(), {QString::fromStdString(flash), QString::fromStdString(eep)});
        EXPECT_EQ(loadTextSetting(pathToFlashHexfile), flash);
        EXPECT_EQ(loadTextSetting(pathToEepromHexfile), eep);
        EXPECT_EQ(pageEntry(CTRL_STRING_EEPROM_HEXFILE)->text().toStdString(), eep);
        EXPECT_TRUE(labelText(pageWidget(CTRL_EEPROM_FACTS)).startsWith("settings.eep: 4 bytes, "))
            << labelText(pageWidget(CTRL_EEPROM_FACTS)).toStdString();

        // On the EEPROM field a .hex file is taken for the EEPROM.
        dropFiles(pageEntry(CTRL_STRING_EEPROM_HEXFILE), {QString::fromStdString(flash)});
        EXPECT_EQ(loadTextSetting(pathToEepromHexfile), flash);

        dropFiles(pageEntry(CTRL_STRING_FLASH_HEXFILE), {QString::fromStdString(longPath)});
        // The previous path has to survive. A path cut to the limit would name some other file, or
        // none.
        EXPECT_EQ(loadTextSetting(pathToFlashHexfile), flash) << "a path too long is refused whole";
        EXPECT_TRUE(
            labelText(pageWidget(CTRL_FLASH_FACTS)).contains("more than the 1023 a path can have: it was not taken."))
            << labelText(pageWidget(CTRL_FLASH_FACTS)).toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}
