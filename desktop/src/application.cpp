// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/application.h"

#include "desktop/messages.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <exception>
#include <utility>

namespace desktop {

namespace {
QString &titleStorage()
{
    static QString title;
    return title;
}
} // namespace

QString applicationTitle()
{
    return titleStorage();
}

void setApplicationTitle(const QString &title)
{
    titleStorage() = title;
}

namespace {
// The words of Qt's own file dialog that Debian's Chinese catalogue of Qt 6 lacks (they moved to
// a class of their own): the type of a folder, say, read "Folder" among Chinese words.
class FileDialogWords : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        static const std::pair<const char *, const char *> words[] = {
            { "Folder", "文件夹" }, { "File Folder", "文件夹" }, { "Drive", "驱动器" },
            { "File", "文件" },     { "Shortcut", "快捷方式" },  { "Alias", "替身" },
            { "Unknown", "未知" },
        };
        for (const auto &[english, chinese] : words) {
            if (qstrcmp(sourceText, english) == 0)
                return QString::fromUtf8(chinese);
        }
        return QString();
    }
};
} // namespace

void installChineseTranslations(QCoreApplication *app)
{
    static QTranslator *translator = nullptr;
    if (translator)
        return;
    translator = new QTranslator(app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app->installTranslator(translator);
    app->installTranslator(new FileDialogWords(app));
}

// The Hanazono Mincho faces come last: they hold the rare characters of CJK Extension B and
// beyond (U+20000 on), which Noto CJK lacks and which would otherwise show as empty boxes.
static QFont cjkFont(QStringList families, int pixelSize)
{
    families << QStringLiteral("HanaMinA") << QStringLiteral("HanaMinB");
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

QFont interfaceFont(int pixelSize)
{
    return cjkFont({ QStringLiteral("MS Sans Serif"), QStringLiteral("Noto Sans CJK SC"),
                     QStringLiteral("Noto Sans") },
                   pixelSize);
}

QFont songFont(int pixelSize)
{
    return cjkFont({ QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                     QStringLiteral("Noto Sans CJK SC") },
                   pixelSize);
}

Application::Application(int &argc, char **argv, const QString &title)
    : QApplication(argc, argv)
    , m_defaultMessages(std::make_unique<BoxMessages>())
    , m_messages(m_defaultMessages.get())
{
    setApplicationTitle(title);
    installChineseTranslations(this);
    setFont(interfaceFont(11));
}

Application::~Application() = default;

void Application::setMessages(Messages *messages)
{
    m_messages = messages ? messages : m_defaultMessages.get();
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // An exception must never unwind through Qt's event loop: show it and carry on.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        m_messages->inform(QString::fromUtf8(e.what()));
    } catch (...) {
        m_messages->inform(QStringLiteral("发生未知错误。"));
    }
    return false;
}

} // namespace desktop
