// SPDX-License-Identifier: GPL-3.0-or-later
#include "importfixtures.h"

#include <QDir>
#include <QFile>

namespace importtest {

// Joins `name` onto the folder named by LEGACY_FIXTURES. The path is returned whether or not the
// file exists.
QString fixture(const QString &name)
{
    return QDir(QStringLiteral(LEGACY_FIXTURES)).filePath(name);
}

// A file that cannot be opened gives an empty array. Callers cannot tell a missing fixture from an
// empty one.
QByteArray fixtureBytes(const QString &name)
{
    QFile file(fixture(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The numbers are 1 to 7 and 9; there is no 8. Row 4 has an empty bank and every text missing. Row
// 9's note is present but empty. Row 6's question is 1 + 6×250 = 1501 characters; row 7's is 2 +
// 10×2000 + 2 = 20,004 characters, and its note is 10,000.
QList<store::QuestionRow> legacyRows()
{
    auto row
        = [](qint64 number, const char *bank, store::Text question, store::Text answer,
             store::Text note, store::Text count) {
              return store::QuestionRow { number, QString::fromUtf8(bank), question, answer, note,
                                          count };
          };
    // Always yields a present text, so text("") is an empty text, not a missing one.
    auto text = [](const char *utf8) { return store::Text(QString::fromUtf8(utf8)); };
    return {
        row(1, "高等数学", text("求极限：当 x→0 时，sin x / x 的极限是多少？"), text("1"),
            text("重要极限，必背"), text("3")),
        row(2, "英语 English",
            text("Choose the right word:\r\n\"He ___ to school.\"\tA. go, B. goes"),
            text("B. goes"), text("第三人称单数\r\n加 -s"), text("0")),
        row(3, "ASCII bank", text("What is 2+2?"), text("4"), text("plain ascii only"), text("12")),
        row(4, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        row(5, "生僻字𠀀库", text("包含扩展B区汉字：𠀀𠀁𪚥 和表情 😀。"), text("𪚥"),
            text("emoji 👍 测试"), text("1")),
        row(6, "长文本", QString::fromUtf8("中") + QString::fromUtf8("长题目文本。").repeated(250),
            QString::fromUtf8("答").repeated(1500), text("单页长值"), text("2")),
        row(7, "超长文本",
            QString::fromUtf8("开始") + QString::fromUtf8("一二三四五六七八九十").repeated(2000)
                + QString::fromUtf8("结束"),
            text("多页"), QString::fromUtf8("备注").repeated(5000), text("99")),
        row(9, "高等数学", text("最后一题：∫₀¹ x dx = ?"), text("1/2"), text(""), text("5")),
    };
}

// QIODevice::WriteOnly truncates an existing file. The result is true only if the file opened and
// every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace importtest
