/*
 * Normalizes line ends, marks each line that heading_of accepts, then cuts chapters between
 * consecutive headings. Headings are tried as Markdown first, then against the Chinese and the
 * English chapter patterns, each compiled once on first use. split decides whether the first
 * heading is the novel title and gathers the text before the first chapter into a preface. It also
 * warns for each chapter whose body is empty.
 */
#include "app/import_export/text_chapter_splitter.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/import_export/novel_import_service.h"

#include <QRegularExpression>
#include <optional>

namespace {

// \s and \d follow Unicode (ideographic space, no-break space, full-width digits); the pattern
// must cover the whole line.
QRegularExpression line_pattern(const QString& pattern, bool ignore_case = false) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignore_case) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression expression(QRegularExpression::anchoredPattern(pattern), options);
    expression.optimize();
    return expression;
}

struct Heading {
    qsizetype line = 0;
    QString title;
    int markdown_level = 0;  // 0: a chapter heading, not a Markdown one
};

std::optional<Heading> heading_of(const QString& line, qsizetype index) {
    // Function-local statics: the three expressions are built on the first call and reused for
    // every line after.
    static const QRegularExpression markdown = line_pattern(NovelImportService::MARKDOWN_PATTERN);
    static const QRegularExpression chapter = line_pattern(NovelImportService::CHAPTER_PATTERN);
    static const QRegularExpression english = line_pattern(NovelImportService::ENGLISH_CHAPTER_PATTERN, true);

    QRegularExpressionMatch match = markdown.match(line);
    if (match.hasMatch()) {
        const QString title = text::trimmed(match.captured(2));
        // "#" followed by nothing but white space gives no title: the line stays plain text.
        if (title.isEmpty()) return std::nullopt;
        // The level is the count of '#' characters, e.g. "## Two" gives 2.
        return Heading{index, title, static_cast<int>(match.capturedLength(1))};
    }
    // A line matching both chapter patterns takes its title from the Chinese one.
    for (const QRegularExpression* pattern : {&chapter, &english}) {
        match = pattern->match(line);
        if (match.hasMatch()) return Heading{index, text::trimmed(match.captured(1)), 0};
    }
    return std::nullopt;
}

QString joined_trimmed(const QStringList& lines, qsizetype begin, qsizetype end) {
    // An empty range, such as a heading on the last line, gives empty text.
    if (begin >= end) return QString();
    return text::trimmed(lines.mid(begin, end - begin).join(QLatin1Char('\n')));
}

}  // namespace

SplitText TextChapterSplitter::split(const QString& raw_text, const QString& default_title) {
    QString normalized = raw_text;
    // "\r\n" is replaced first so it becomes one "\n" rather than two; a lone '\r' is handled
    // after.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text::trimmed(normalized).isEmpty()) throw RuntimeError(QStringLiteral("匯入檔案沒有文字內容"));

    const QString fallback_title = text::trimmed(default_title).isEmpty() ? QStringLiteral("匯入小說") : default_title;
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    QList<Heading> headings;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (std::optional<Heading> heading = heading_of(lines[i], i)) headings.append(std::move(*heading));
    }

    SplitText result;
    if (headings.isEmpty()) {
        result.document = NovelDocument(fallback_title, {Chapter(QStringLiteral("正文"), text::trimmed(normalized))});
        result.warnings.append(QStringLiteral("沒有偵測到章節標題，全文會匯入成單一章節"));
        return result;
    }

    bool first_is_title = false;
    // E.g. levels [1, 0, 2] make the first heading the title, since a later level ≥ 2 exists; [1,
    // 1] or [1, 0] keep it as a chapter.
    if (headings.first().markdown_level == 1) {
        for (qsizetype i = 1; i < headings.size() && !first_is_title; ++i)
            first_is_title = headings[i].markdown_level >= 2;
    }
    result.document.novel_title = first_is_title ? headings.first().title : fallback_title;
    const qsizetype first_chapter = first_is_title ? 1 : 0;

    // Text above the title heading would otherwise belong to no chapter; it joins the preface.
    QStringList preface_parts;
    // When first_is_title holds, a second heading exists, so index 1 is valid.
    const qsizetype chapter_line = headings[first_chapter].line;
    if (first_is_title) {
        const qsizetype title_line = headings.first().line;
        preface_parts = lines.mid(0, title_line) + lines.mid(title_line + 1, chapter_line - title_line - 1);
    } else {
        preface_parts = lines.mid(0, chapter_line);
    }
    const QString preface = joined_trimmed(preface_parts, 0, preface_parts.size());
    if (!preface.isEmpty()) {
        result.document.chapters.append(Chapter(QStringLiteral("前言"), preface));
        result.warnings.append(QStringLiteral("章節標題前的文字已收入「前言」"));
    }

    for (qsizetype i = first_chapter; i < headings.size(); ++i) {
        // The last chapter runs to the end of the text.
        const qsizetype end = i + 1 < headings.size() ? headings[i + 1].line : lines.size();
        const QString content = joined_trimmed(lines, headings[i].line + 1, end);
        result.document.chapters.append(Chapter(headings[i].title, content));
        // A heading followed directly by another still makes a chapter, with empty content and
        // this warning.
        if (content.isEmpty()) result.warnings.append(QStringLiteral("「") + headings[i].title + QStringLiteral("」沒有正文"));
    }
    return result;
}
