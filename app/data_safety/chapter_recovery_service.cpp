/*
 * Keeps one recovery draft per service as a versioned JSON file at a fixed path in the book. write
 * checks and stamps a draft and stores it with format_version ahead of its fields. load reads it
 * back under the same 20 MiB cap and refuses other versions. pending_for holds the draft against
 * the document to decide whether it is still worth offering. Only an absent file gives nullopt;
 * other failures come out as RuntimeError.
 */
#include "app/data_safety/chapter_recovery_service.h"

#include "app/chapters/novel_document.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {

const QString TOO_LARGE = QStringLiteral("復原草稿超過 20 MB 安全限制");

// format_version as a whole number: missing is 0, a fractional number is cut toward zero and
// a text holding a whole number counts; anything else is a read failure (ValueError).
qint64 read_format_version(const ordered_json& payload) {
    const auto it = payload.find("format_version");
    if (it == payload.end()) return 0;
    // Signed integers pass as they are; an unsigned value above qint64's max becomes -1, which
    // never equals FORMAT_VERSION, so load refuses it.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<qint64>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<quint64>();
        return value > static_cast<quint64>(std::numeric_limits<qint64>::max()) ? -1 : static_cast<qint64>(value);
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // The 9e18 bound keeps the truncated value inside qint64 (max about 9.22e18): 1.9 gives 1,
        // while NaN, infinities and larger values fall through to the ValueError.
        if (std::isfinite(value) && std::fabs(value) < 9.0e18) return static_cast<qint64>(std::trunc(value));
    } else if (it->is_string()) {
        bool ok = false;
        // " 1 " is trimmed and read as 1; "1.0" fails toLongLong and raises.
        const qint64 value = text::trimmed(to_q(it->get<std::string>())).toLongLong(&ok);
        if (ok) return value;
    }
    throw ValueError(QStringLiteral("format_version 不是整數"));
}

}  // namespace

ChapterRecoveryService::ChapterRecoveryService(const QString& book_root, const QString& file_name)
    : draft_path_(BookPaths(book_root).recovery_file(file_name)) {}

ChapterRecoveryDraft ChapterRecoveryService::write(const QString& chapter_id, const QString& title,
                                                   const QString& content, const QString& summary,
                                                   const QString& notes) const {
    const QString clean_id = text::trimmed(chapter_id);
    const QString clean_title = text::trimmed(title);
    if (clean_id.isEmpty() || clean_title.isEmpty())
        throw RuntimeError(QStringLiteral("無法建立復原草稿：缺少章節資料"));
    ChapterRecoveryDraft draft(clean_id, clean_title, content, summary, notes, utc_now_iso());

    ordered_json payload = ordered_json::object();
    // Set first so that update adds the draft's keys after it, and format_version stays the file's
    // first key.
    payload["format_version"] = FORMAT_VERSION;
    payload.update(draft.to_dict());

    JsonWriteOptions options;
    options.max_bytes = MAX_DRAFT_BYTES;
    options.file.temp_prefix = BookPaths::RECOVERY_TEMP_PREFIX;
    try {
        write_json_file(draft_path_, payload, options);
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const RuntimeError& error) {
        throw RuntimeError(QStringLiteral("無法建立復原草稿：") + error.message());
    }
    return draft;
}

std::optional<ChapterRecoveryDraft> ChapterRecoveryService::load() const {
    const QString read_error = QStringLiteral("無法讀取復原草稿：");
    JsonReadOptions options;
    options.max_bytes = MAX_DRAFT_BYTES;
    std::optional<ordered_json> payload;
    try {
        payload = read_json_file(draft_path_, options);
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const RuntimeError& error) {
        throw RuntimeError(read_error + error.message());
    }
    if (!payload) return std::nullopt;
    try {
        if (!payload->is_object()) throw ValueError(QStringLiteral("復原草稿格式不正確"));
        // The version is checked before from_dict, so a draft of another version is refused even
        // when its fields would parse.
        if (read_format_version(*payload) != FORMAT_VERSION) throw RuntimeError(QStringLiteral("復原草稿版本不受支援"));
        return ChapterRecoveryDraft::from_dict(*payload);
    } catch (const ValueError& error) {
        throw RuntimeError(read_error + error.message());
    }
}

std::optional<ChapterRecoveryDraft> ChapterRecoveryService::pending_for(const NovelDocument& document) const {
    std::optional<ChapterRecoveryDraft> draft = load();
    if (!draft) return std::nullopt;
    // The first chapter with the draft's id decides; a draft whose chapter is gone is still
    // offered.
    for (const Chapter& chapter : document.chapters) {
        if (chapter.chapter_id != draft->chapter_id()) continue;
        if (chapter.title == draft->title() && chapter.content == draft->content() &&
            chapter.summary == draft->summary() && chapter.notes == draft->notes()) {
            // A draft equal to the saved chapter has nothing to recover, so its file is deleted
            // now; a RuntimeError from clear escapes pending_for.
            clear();
            return std::nullopt;
        }
        return draft;
    }
    return draft;
}

void ChapterRecoveryService::clear() const {
    const QFileInfo info(draft_path_);
    // A dangling symlink does not exist by QFileInfo, yet it is still removed rather than left at
    // the draft path.
    if (!info.exists() && !info.isSymLink()) return;
    QFile file(draft_path_);
    if (!file.remove()) throw RuntimeError(QStringLiteral("無法清除復原草稿：") + os_error_text(file.errorString()));
}
