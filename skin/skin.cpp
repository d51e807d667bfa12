#include "skin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QWidget>

// The forms were laid out for fonts that come with Windows: the dialog face
// Tahoma and "Corbel". Carlito has close metrics, so that the captions keep
// fitting their labels where those fonts are not installed.
static void substituteWindowsFonts()
{
    for (const QString& family : {QStringLiteral("Tahoma"), QStringLiteral("Corbel")})
        QFont::insertSubstitution(family, QStringLiteral("Carlito"));
}
Q_COREAPP_STARTUP_FUNCTION(substituteWindowsFonts)

// A backslash in these texts is a character of the sheet itself, not a line
// break. It escapes the character after it, so it must touch the next rule's
// selector: "\ QPushButton" would select a class named " QPushButton".
const QString centralWidgetSheet = QStringLiteral("#centralWidget{background-image: url(%1) 3 10 3 10;} ");
// The selected row's blue stands out from the list's dark ground (3.5:1), and
// its white text reads on it (5:1), so that the chosen profile can be seen.
const QString listViewSheet =
    QStringLiteral("QListView{border-image: url(%1) 3 10 3 10;}\\QListView::item{ color:#D0D0D0; font: 1pt; "
                   "background-color: transparent; border: 0px;} \\QListView::item:selected{color: #FFFFFF "
                   ";background-color: #2D73AC;border: 0px;}");
const QString buttonSheet4 =
    QStringLiteral("QPushButton {border-image:url(%1); }\\QPushButton:hover:pressed "
                   "{border-image:url(%2);font-size:24px;}\\"
                   "QPushButton:hover:!pressed {border-image:url(%3);font-size:24px;}\\QPushButton:disabled "
                   "{border-image:url(%4);font-size:24px;}");
const QString buttonSheet4b = QStringLiteral(
    "QPushButton {border-image:url(%1); }\\QPushButton:hover:pressed "
    "{border-image:url(%2);font-size:24px;}\\"
    "QPushButton:hover:!pressed {border-image:url(%3);font-size:24px;}\\QPushButton:disabled   "
    "{border-image:url(%4);font-size:24px;}");
const QString buttonSheet3 =
    QStringLiteral("QPushButton {border-image:url(%1); }\\QPushButton:hover:pressed "
                   "{border-image:url(%2);font-size:24px;}\\"
                   "QPushButton:hover:!pressed {border-image:url(%3);font-size:24px;}");
const QString progressBarSheet = QStringLiteral(
    "QProgressBar {border: 1px solid grey; border-radius: 8px; padding: 1px;  background-color: #474747}");
const QString dialogSheet = QStringLiteral("QDialog {border-image:  url(%1)  5;} ");

QString skinPath(const QString& fileName)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ui/") + fileName;
}

// The forms name their window icons "skin:<file>": the skin folder beside the
// executable, whatever the working folder.
static void registerSkinSearchPath()
{
    QDir::setSearchPaths(QStringLiteral("skin"), {skinPath(QString())});
}
Q_COREAPP_STARTUP_FUNCTION(registerSkinSearchPath)

// One pass over the template, so that a '%' inside a substituted path is never
// taken for a placeholder of a later image.
static QString fillTemplate(const QString& sheetTemplate, const QStringList& values)
{
    QString sheet;
    sheet.reserve(sheetTemplate.size() + 64 * values.size());
    for (qsizetype i = 0; i < sheetTemplate.size(); ++i) {
        const QChar c = sheetTemplate.at(i);
        const int number = i + 1 < sheetTemplate.size() ? sheetTemplate.at(i + 1).digitValue() : -1;
        if (c == QLatin1Char('%') && number >= 1 && number <= values.size()) {
            sheet += values.at(number - 1);
            ++i;
        } else {
            sheet += c;
        }
    }
    return sheet;
}

// A quoted style-sheet string, so that no character of the install folder
// (blank, quote, brace, parenthesis, percent) can end the url() or the rule.
// Qt turns hex escapes into characters before it reads the sheet, even right
// after an escaped backslash (the sheet text \\a would become a backslash and
// a line feed), so a backslash is written as two six-digit escapes of itself,
// which become the escaped backslash the string needs.
static QString sheetString(const QString& text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\00005c\\00005c");
        else if (c == QLatin1Char('"'))
            quoted += QStringLiteral("\\\"");
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

void applySkin(QWidget* widget, const QString& sheetTemplate, const QStringList& imageFiles)
{
    QStringList paths;
    for (const QString& file : imageFiles)
        paths << sheetString(skinPath(file));
    widget->setStyleSheet(fillTemplate(sheetTemplate, paths));
}

void keepOpenerSkinOff(QWidget* window)
{
    window->setStyleSheet(QStringLiteral("QDialog {border-image: none;}"));
}
