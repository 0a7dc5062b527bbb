// SPDX-License-Identifier: GPL-3.0-or-later
#include "notebook/notebookpdf.h"

#include "store/fileplace.h"
#include "store/showntext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <cairo-pdf.h>
#include <fribidi.h>
#include <pango/pangocairo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace notebook {

namespace {

// A4 in points, with margins of about 20 mm and the page number below the text.
constexpr double pageWidth = 595.276;
constexpr double pageHeight = 841.89;
constexpr double marginSide = 56.7;
constexpr double marginTop = 56.7;
constexpr double marginBottom = 70.0;
constexpr double footerBaseline = pageHeight - 36.0;
constexpr double textWidth = pageWidth - 2 * marginSide;

// Chinese first; then Latin and symbols; then the Hanazono Mincho faces, which hold the rare
// characters of CJK Extension B and beyond (U+20000 on) that Noto CJK lacks and that would
// otherwise print as a box with their code in it. Pango falls back through fontconfig for what
// all of these lack.
constexpr const char *family
    = "Noto Sans CJK SC, Noto Sans CJK JP, DejaVu Sans, HanaMinA, HanaMinB";

enum class Style { Title, Heading, Body, Label, Small };

// One paragraph of the notebook, its lines set beside its label (in bold), if it has one, so
// that every line of a text of several lines starts at the same place.
struct Block
{
    QByteArray text; // UTF-8
    Style style = Style::Body;
    QByteArray label;
    double spaceBefore = 0;
    double indent = 0;
    bool newPage = false; // starts a page
    bool keepWithNext = false; // never the last line of a page
};

QString label(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Text as Pango takes it: control characters other than line breaks and tabs have no glyph and
// would make the text invalid for Pango, so they print as the replacement character.
QByteArray printable(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\r' && u != u'\t') || u == 0x7f)
            c = QChar::ReplacementCharacter;
    }
    return out.toUtf8();
}

QString countText(const WrongQuestion &question)
{
    return store::orEmpty(question.row.count);
}

// What stands beside a question: its count, or in a class's notebook how many learners marked it.
QString marksText(const Figures &figures, const WrongQuestion &question)
{
    if (figures.byClass)
        return QStringLiteral("%1 人标错").arg(question.times.value_or(0));
    return QStringLiteral("标记次数：%1").arg(countText(question));
}

// The paragraphs, in order: the page of figures, then the questions, each on its own.
std::vector<Block> blocksOf(const NotebookRequest &request, const Figures &figures,
                            const QList<const WrongQuestion *> &printed)
{
    std::vector<Block> blocks;
    const auto add = [&](const QString &text, Style style, double spaceBefore = 0,
                         double indent = 0) -> Block & {
        blocks.push_back({ printable(text), style, {}, spaceBefore, indent, false, false });
        return blocks.back();
    };
    const auto labelled = [&](const QString &name, const QString &text, double spaceBefore) {
        add(text, Style::Body, spaceBefore).label = name.toUtf8();
    };

    add(figures.byClass ? QStringLiteral("全班错题本") : QStringLiteral("错题本"), Style::Title);
    QStringList names;
    for (const BankFigures &bank : figures.banks)
        names << store::bankName(bank.bank);
    if (request.bank)
        labelled(QStringLiteral("题库："), store::bankName(*request.bank), 14);
    else
        labelled(QStringLiteral("题库："),
                 names.isEmpty() ? QStringLiteral("（没有题目）")
                                 : QStringLiteral("全部 %1 个题库：").arg(names.size())
                         + names.join(QStringLiteral("、")),
                 14);
    labelled(QStringLiteral("日期："), request.date.toString(QStringLiteral("yyyy年M月d日")), 4);
    const bool byClass = figures.byClass;
    const QString which = request.minCount > 1
        ? (byClass ? QStringLiteral("至少 %1 人标错的题").arg(request.minCount)
                   : QStringLiteral("标记次数不少于 %1 的错题").arg(request.minCount))
        : (byClass ? QStringLiteral("学员标错的全部题目") : QStringLiteral("全部错题"));
    if (printed.isEmpty())
        labelled(QStringLiteral("收录："),
                 QStringLiteral("没有%1。")
                     .arg(request.minCount > 1 ? which
                                               : (byClass ? QStringLiteral("学员标错的题目")
                                                          : QStringLiteral("标记为错题的题目"))),
                 4);
    else
        labelled(QStringLiteral("收录："),
                 QStringLiteral("%1，共 %2 题，%3的在前。")
                     .arg(which)
                     .arg(printed.size())
                     .arg(byClass ? QStringLiteral("标错的人多") : QStringLiteral("标记最多")),
                 4);

    for (const BankFigures &bank : figures.banks) {
        add(store::bankName(bank.bank), Style::Heading, 16).keepWithNext = true;
        if (byClass)
            add(QStringLiteral("共 %1 题，有学员标错的 %2 题。")
                    .arg(bank.questions)
                    .arg(bank.marked),
                Style::Body, 2);
        else
            add(QStringLiteral("共 %1 题，错题 %2 题，标记共 %3 次。")
                    .arg(bank.questions)
                    .arg(bank.marked)
                    .arg(bank.marks),
                Style::Body, 2);
        if (bank.mostOften.isEmpty())
            continue;
        add(QStringLiteral("最常错的题："), Style::Body, 2).keepWithNext = true;
        for (const WrongQuestion &question : bank.mostOften)
            add(QStringLiteral("第 %1 题（%2）　%3")
                    .arg(QString::number(question.row.number),
                         byClass ? QStringLiteral("%1 人标错").arg(question.times.value_or(0))
                                 : QStringLiteral("%1 次").arg(countText(question)),
                         firstCharacters(store::orEmpty(question.row.question), 30)),
                Style::Small, 1, 14);
    }

    bool first = true;
    for (const WrongQuestion *question : printed) {
        const store::QuestionRow &row = question->row;
        Block &heading
            = add(QStringLiteral("第 %1 题 · 题库：%2 · %3")
                      .arg(QString::number(row.number), store::bankName(store::orEmpty(row.bank)),
                           marksText(figures, *question)),
                  Style::Heading, first ? 0 : 18);
        heading.newPage = first;
        heading.keepWithNext = true;
        first = false;
        labelled(QStringLiteral("题目："), store::orEmpty(row.question), 4);
        labelled(QStringLiteral("答案："), store::orEmpty(row.answer), 4);
        if (!store::orEmpty(row.note).isEmpty())
            labelled(QStringLiteral("备注："), store::orEmpty(row.note), 4);
    }
    return blocks;
}

// Pango sets a paragraph in one piece, and that fails a long one twice over: its width along one
// line, in Pango units, passes what an int holds at some 200,000 characters (the text then comes
// out as one line running off the page), and a word too long for a line is broken at a cost in
// proportion to all the text after it (an unbroken text of 100,000 letters took a quarter of a
// minute). So a paragraph longer than a window is set a window at a time: some lines' worth of
// its text, of which the lines are kept up to where the rest of the paragraph, which the window
// does not hold, could still move a break; the next window starts where the first line not kept
// starts. Pango breaks a line by the text from its start up to a little past the width, and
// judges a break by a few characters after it, so the lines kept are those the whole paragraph
// would make. Right-to-left text is the exception: the order of the digits and punctuation at
// the start of a window that starts inside such a paragraph depends on text before it, which the
// window lacks. So a paragraph that holds any is set whole up to a length at which Pango still
// sets it right and in a fraction of a second; only past that it is set in windows, with
// punctuation at a window's start perhaps in another order. No text is lost either way.
constexpr int windowBytes = 2048;
// How far past a break its rules look (a few characters), with room to spare: a line is kept
// only when the line after it ends at least this far before the end of the window.
constexpr int lookahead = 32;
// Right-to-left paragraphs up to this length are set whole (see above).
constexpr int wholeRightToLeft = 64 * 1024;
// Progress is reported after about this much text, and once per window within a paragraph.
constexpr qint64 reportEvery = 16 * 1024;

// The direction of a paragraph as a PangoLayout finds it for itself. Pango has marked the
// function deprecated but finds the direction with it still; another way of finding it could
// disagree with Pango's.
PangoDirection baseDirection(const char *text, int length)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return pango_find_base_dir(text, length);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Whether the order of a paragraph's characters can depend on text far before them: it holds
// right-to-left letters, Arabic digits or explicit directions.
bool holdsRightToLeft(const char *text, int length)
{
    for (const char *c = text; c < text + length; c = g_utf8_next_char(c)) {
        const FriBidiCharType type = fribidi_get_bidi_type(g_utf8_get_char(c));
        if (FRIBIDI_IS_RTL(type) || FRIBIDI_IS_ARABIC(type) || FRIBIDI_IS_EXPLICIT(type)
            || FRIBIDI_IS_ISOLATE(type))
            return true;
    }
    return false;
}

// Lays the blocks out on pages and draws them, in one pass: the pages are numbered without their
// total, which would take a second pass of setting every text (the greater part of the time).
class Typesetter
{
public:
    // `context` sets the labels and page numbers; the texts get a context of their own, like it,
    // whose base direction follows each paragraph's.
    Typesetter(cairo_t *cr, PangoContext *context)
        : m_cr(cr)
        , m_textContext(pango_cairo_create_context(cr))
        , m_label(pango_layout_new(context))
        , m_footer(pango_layout_new(context))
    {
        pango_cairo_context_set_resolution(m_textContext,
                                           pango_cairo_context_get_resolution(context));
        pango_cairo_context_set_font_options(m_textContext,
                                             pango_cairo_context_get_font_options(context));
        m_defaultDirection = pango_context_get_base_dir(context);
        m_layout = pango_layout_new(m_textContext);
        pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD_CHAR);
        // A window may start inside a paragraph, so the paragraph's direction is found once, as
        // Pango would, and given to each of its windows.
        pango_layout_set_auto_dir(m_layout, FALSE);
        for (Style style :
             { Style::Title, Style::Heading, Style::Body, Style::Label, Style::Small }) {
            PangoFontDescription *font = pango_font_description_from_string(family);
            pango_font_description_set_size(font, int(sizeOf(style) * PANGO_SCALE));
            if (style == Style::Title || style == Style::Heading || style == Style::Label)
                pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
            m_fonts[int(style)] = font;
        }
    }
    ~Typesetter()
    {
        for (PangoFontDescription *font : m_fonts)
            pango_font_description_free(font);
        g_object_unref(m_footer);
        g_object_unref(m_label);
        g_object_unref(m_layout);
        g_object_unref(m_textContext);
    }
    Typesetter(const Typesetter &) = delete;
    Typesetter &operator=(const Typesetter &) = delete;

    static double sizeOf(Style style)
    {
        switch (style) {
        case Style::Title:
            return 20;
        case Style::Heading:
            return 11.5;
        case Style::Body:
        case Style::Label:
            return 10.5;
        case Style::Small:
            return 9.5;
        }
        return 10.5;
    }

    // `step` is told the bytes of text set so far, and returns false to stop; so does run().
    bool run(const std::vector<Block> &blocks, const std::function<bool(qint64)> &step)
    {
        m_step = step;
        m_page = 1;
        m_y = marginTop;
        m_done = 0;
        m_reported = 0;
        if (m_step && !m_step(0))
            return false;
        for (const Block &block : blocks) {
            if (!place(block))
                return false;
        }
        finishPage();
        return true;
    }

    int pages() const { return m_page; }

private:
    bool place(const Block &block)
    {
        m_indent = block.indent;
        m_block = &block;
        m_firstLine = true;
        if (!block.label.isEmpty()) {
            pango_layout_set_font_description(m_label, m_fonts[int(Style::Label)]);
            pango_layout_set_text(m_label, block.label.constData(), int(block.label.size()));
            int width = 0;
            pango_layout_get_size(m_label, &width, nullptr);
            m_indent += double(width) / PANGO_SCALE;
        }
        pango_layout_set_font_description(m_layout, m_fonts[int(block.style)]);
        pango_layout_set_width(m_layout, int((textWidth - m_indent) * PANGO_SCALE));

        if (block.newPage && m_y > marginTop)
            newPage();
        else if (m_y > marginTop)
            m_y += block.spaceBefore;

        // The paragraphs as Pango finds them (at \n, \r, \r\n and U+2029); one without a strong
        // direction of its own takes that of the one before, the first ones that of the text.
        const char *text = block.text.constData();
        const int length = int(block.text.size());
        PangoDirection previous = baseDirection(text, length);
        if (previous == PANGO_DIRECTION_NEUTRAL)
            previous = m_defaultDirection;
        int start = 0;
        for (;;) {
            int end = 0;
            int next = 0;
            pango_find_paragraph_boundary(text + start, length - start, &end, &next);
            PangoDirection direction = baseDirection(text + start, end);
            if (direction == PANGO_DIRECTION_NEUTRAL)
                direction = previous;
            else
                previous = direction;
            const bool last = start + end == length;
            if (!placeParagraph(text + start, end, next - end, direction, last))
                return false;
            if (last)
                break;
            m_done += next - end;
            start += next;
        }
        m_done += 1;
        return report(false);
    }

    // Sets one paragraph window by window: `length` bytes of text, then a separator of
    // `separator` bytes (none for the block's last paragraph, `last`).
    bool placeParagraph(const char *text, int length, int separator, PangoDirection direction,
                        bool last)
    {
        setDirection(direction);
        const int window
            = length > windowBytes && length <= wholeRightToLeft && holdsRightToLeft(text, length)
            ? length
            : windowBytes;
        int start = 0;
        for (;;) {
            int size = window;
            int end = 0;
            int keep = 0;
            // A window whose lines cannot be judged yet (text of little or no width, or a
            // cluster Pango cannot break) is made larger until they can, or until it holds the
            // rest of the paragraph.
            for (;;) {
                end = length - start <= size ? length : start + size;
                while (end < length && (uchar(text[end]) & 0xc0) == 0x80)
                    --end;
                if (end == length) {
                    // With its separator, as Pango sets a paragraph of a longer text: no break
                    // may come before a separator, where the end of a text always is one. The
                    // empty paragraph after the separator is not drawn.
                    pango_layout_set_text(m_layout, text + start, end - start + separator);
                    keep = pango_layout_get_line_count(m_layout) - (separator > 0 ? 1 : 0);
                    break;
                }
                pango_layout_set_text(m_layout, text + start, end - start);
                keep = linesToKeep(end - start);
                if (keep > 0)
                    break;
                size *= 2;
            }
            if (end == length) {
                drawLines(keep, last);
                m_done += end - start;
                return true;
            }
            const int taken = drawLines(keep, false);
            m_done += taken;
            start += taken;
            if (!report(true))
                return false;
        }
    }

    // How many of the window's lines are set as the whole paragraph would set them.
    int linesToKeep(int windowLength) const
    {
        int keep = 0;
        int index = 0;
        for (const GSList *line = pango_layout_get_lines_readonly(m_layout); line;
             line = line->next, ++index) {
            const auto *current = static_cast<const PangoLayoutLine *>(line->data);
            if (index > 0 && current->start_index + current->length + lookahead <= windowLength)
                keep = index;
        }
        return keep;
    }

    // Draws the first `count` lines of the layout and returns the bytes of text they hold.
    // `blockEnds`: the last of them is the block's last line.
    int drawLines(int count, bool blockEnds)
    {
        PangoLayoutIter *line = pango_layout_get_iter(m_layout);
        int index = 0;
        int taken = 0;
        do {
            PangoRectangle extent;
            pango_layout_iter_get_line_extents(line, nullptr, &extent);
            const double height = double(extent.height) / PANGO_SCALE;
            // A heading keeps its first line of text with it.
            const double needed
                = m_block->keepWithNext && blockEnds && index == count - 1 ? 2.5 * height : height;
            if (m_y + needed > pageHeight - marginBottom && m_y > marginTop)
                newPage();
            const double baseline
                = double(pango_layout_iter_get_baseline(line) - extent.y) / PANGO_SCALE;
            if (m_firstLine && !m_block->label.isEmpty()) {
                cairo_move_to(m_cr, marginSide + m_block->indent, m_y + baseline);
                pango_cairo_show_layout_line(m_cr, pango_layout_get_line_readonly(m_label, 0));
            }
            m_firstLine = false;
            PangoLayoutLine *shown = pango_layout_iter_get_line_readonly(line);
            cairo_move_to(m_cr, marginSide + m_indent + double(extent.x) / PANGO_SCALE,
                          m_y + baseline);
            pango_cairo_show_layout_line(m_cr, shown);
            m_y += height;
            taken = shown->start_index + shown->length;
            ++index;
        } while (index < count && pango_layout_iter_next_line(line));
        pango_layout_iter_free(line);
        return taken;
    }

    // With the direction given rather than found, Pango no longer puts a right-to-left
    // paragraph against the right margin by itself.
    void setDirection(PangoDirection direction)
    {
        if (direction == m_direction)
            return;
        m_direction = direction;
        pango_context_set_base_dir(m_textContext, direction);
        pango_layout_set_alignment(
            m_layout, direction == PANGO_DIRECTION_RTL ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
        pango_layout_context_changed(m_layout);
    }

    // Tells `step` how far the work is, now and then, or after every window of a long paragraph.
    bool report(bool window)
    {
        if (!m_step || (!window && m_done - m_reported < reportEvery))
            return true;
        m_reported = m_done;
        return m_step(m_done);
    }

    void newPage()
    {
        finishPage();
        ++m_page;
        m_y = marginTop;
    }

    void finishPage()
    {
        const QByteArray number = QStringLiteral("第 %1 页").arg(m_page).toUtf8();
        pango_layout_set_font_description(m_footer, m_fonts[int(Style::Small)]);
        pango_layout_set_text(m_footer, number.constData(), int(number.size()));
        int width = 0;
        int height = 0;
        pango_layout_get_size(m_footer, &width, &height);
        const double baseline = double(pango_layout_get_baseline(m_footer)) / PANGO_SCALE;
        cairo_move_to(m_cr, (pageWidth - double(width) / PANGO_SCALE) / 2,
                      footerBaseline - baseline);
        pango_cairo_show_layout(m_cr, m_footer);
        cairo_show_page(m_cr);
    }

    cairo_t *m_cr;
    PangoContext *m_textContext;
    PangoLayout *m_layout = nullptr; // the text, a window of it at a time
    PangoLayout *m_label; // its label
    PangoLayout *m_footer; // the page number, set while a paragraph's lines are placed
    PangoFontDescription *m_fonts[5] {};
    PangoDirection m_defaultDirection = PANGO_DIRECTION_WEAK_LTR;
    PangoDirection m_direction = PANGO_DIRECTION_NEUTRAL; // given to m_textContext, none yet
    std::function<bool(qint64)> m_step;
    qint64 m_done = 0; // bytes of text set
    qint64 m_reported = 0;
    const Block *m_block = nullptr; // the block being placed
    double m_indent = 0; // of its text
    bool m_firstLine = false; // none of its lines drawn yet
    int m_page = 1;
    double m_y = marginTop;
};

// The PDF goes to the file's descriptor as Cairo hands it over: through QFile's buffer, a write
// that the filling disk cuts short comes back without its reason ("Unknown error").
struct Sink
{
    int fd = -1;
    int error = 0; // errno of the write that failed
};

cairo_status_t writeTo(void *closure, const unsigned char *data, unsigned int length)
{
    auto *sink = static_cast<Sink *>(closure);
    if (sink->error != 0)
        return CAIRO_STATUS_WRITE_ERROR;
    while (length > 0) {
        const ssize_t written = ::write(sink->fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            sink->error = written < 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += written;
        length -= unsigned(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

store::Error cannotWrite(const QString &path, const QString &why, int error = 0)
{
    if (error == ENOSPC || error == EDQUOT)
        return store::Error::failed(
            QStringLiteral("磁盘已满，错题本“%1”没有写出。").arg(label(path)), why);
    return store::Error::failed(QStringLiteral("无法写出错题本“%1”。").arg(label(path)), why);
}

// Puts the finished file at its name: never over a file that is there unless `replace`.
store::Status moveInto(const QString &from, const QString &to, bool replace)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (replace) {
        if (::rename(source.constData(), target.constData()) == 0)
            return store::Status();
        return cannotWrite(to, QString::fromLocal8Bit(strerror(errno)), errno);
    }
    const int error = store::placeNewFile(from, to);
    if (error == 0)
        return store::Status();
    if (error == EEXIST)
        return store::Error::failed(
            QStringLiteral("“%1”已存在；错题本不会覆盖已有的文件，请换一个文件名。")
                .arg(label(to)));
    return cannotWrite(to, QString::fromLocal8Bit(strerror(error)), error);
}

} // namespace

store::Result<NotebookWritten> writeNotebook(const NotebookRequest &request, const Figures &figures,
                                             const NotebookProgress &progress)
{
    const QFileInfo target(request.path);
    if (!request.replace && (target.exists() || target.isSymLink()))
        return store::Error::failed(
            QStringLiteral("“%1”已存在；错题本不会覆盖已有的文件，请换一个文件名。")
                .arg(label(request.path)));
    if (target.isDir())
        return store::Error::failed(
            QStringLiteral("“%1”是一个文件夹，不能写成错题本。").arg(label(request.path)));
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        return store::Error::failed(QStringLiteral("文件夹“%1”不存在，错题本“%2”没有写出。")
                                        .arg(label(folder.path()), label(request.path)));

    QList<const WrongQuestion *> printed;
    for (const WrongQuestion &question : figures.wrong) {
        if (reaches(question, request.minCount))
            printed.append(&question);
    }
    const std::vector<Block> blocks = blocksOf(request, figures, printed);

    // Beside the target, so that the rename stays within one file system.
    QTemporaryFile file(folder.filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!file.open())
        return store::Error::failed(QStringLiteral("无法在文件夹“%1”中写文件，错题本“%2”没有写出。")
                                        .arg(label(folder.path()), label(request.path)),
                                    file.errorString());
    Sink sink { file.handle() };

    cairo_surface_t *surface
        = cairo_pdf_surface_create_for_stream(writeTo, &sink, pageWidth, pageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                   figures.byClass ? "全班错题本" : "错题本");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "quizbank");
    cairo_t *cr = cairo_create(surface);
    PangoContext *context = pango_cairo_create_context(cr);
    // Sizes in points, and glyphs placed as designed: no hinting meant for screens.
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);

    // The share done is the share of the text set, which a single long text moves too.
    qint64 total = 1;
    for (const Block &block : blocks)
        total += block.text.size() + 1;
    bool stopped = false;
    int pages = 0;
    {
        Typesetter typesetter(cr, context);
        stopped = !typesetter.run(
            blocks, [&](qint64 done) { return !progress || progress(int(done * 1000 / total)); });
        pages = typesetter.pages();
    }
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);

    if (stopped)
        return store::Error::failed(
            QStringLiteral("已取消，错题本“%1”没有写出。").arg(label(request.path)));
    if (sink.error != 0)
        return cannotWrite(request.path, QString::fromLocal8Bit(strerror(sink.error)), sink.error);
    if (status != CAIRO_STATUS_SUCCESS)
        return cannotWrite(request.path, QString::fromUtf8(cairo_status_to_string(status)));
    // A disk that takes the data into its cache but has no room for it says so here.
    if (::fsync(sink.fd) != 0) {
        const int error = errno;
        return cannotWrite(request.path, QString::fromLocal8Bit(strerror(error)), error);
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    file.close();
    if (store::Status moved = moveInto(file.fileName(), request.path, request.replace); !moved.ok())
        return moved.error();
    file.setAutoRemove(false);
    if (progress)
        progress(1000);
    return NotebookWritten { printed.size(), pages };
}

} // namespace notebook
